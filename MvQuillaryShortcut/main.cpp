// The Start-menu shortcut program: writes the all-users Start-menu entry of
// the tray program. It takes no arguments and keeps no log; its exit code
// says what happened (StartMenuShortcut::Result), and every failure is
// also told in one line on the standard error.
#include "StartMenuShortcut.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString error;
    StartMenuShortcut::Result result = StartMenuShortcut::BadCommandLine;
    if (argc > 1) error = QStringLiteral("takes no arguments");
    else result = StartMenuShortcut::create(&error);
    if (result != StartMenuShortcut::Written)
        std::fprintf(stderr, "MvQuillaryShortcut: %s\n", error.toLocal8Bit().constData());
    return result;
}
