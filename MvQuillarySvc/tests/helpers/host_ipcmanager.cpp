// Test helper: starts the service's IPC manager with the program's command
// line and prints what it set up, one "key=value" line each: protocol,
// version, then server=<name> for each server in start order. Copied beside
// an "update.ini" by the tests to check where the version comes from.
#include "CommandLine.h"
#include "IPCManager.h"
#include "QuillaryService.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CommandLine::instance()->setCommandline(app.arguments());
    QuillaryService service;
    IPCManager manager(&service);
    manager.start(false, false);
    std::printf("protocol=%s\n", manager.protocol().toUtf8().constData());
    std::printf("version=%s\n", manager.version().toUtf8().constData());
    for (const QString& name : manager.serverNames()) std::printf("server=%s\n", name.toUtf8().constData());
    std::fflush(stdout);
    return 0;
}
