// Test helper: opens this user's settings through AppSettings::instance(),
// as every helper program does, then applies its arguments in order:
//   get KEY        prints "KEY=<value>" (protected keys unprotected)
//   set KEY VALUE  writes VALUE
//   version        prints "version=<MvQuillaryInfo::ApplicationVersion>"
//   path           prints "path=<settings file>"
// Exits 0, or 2 on an unknown argument.
#include "AppSettings.h"
#include "MvQuillaryInfo.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppSettings* settings = AppSettings::instance();
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& command = args.at(i);
        QString line;
        if (command == QLatin1String("get") && i + 1 < args.size()) {
            const QString key = args.at(++i);
            line = key + QLatin1Char('=') + settings->value(key).toString();
        } else if (command == QLatin1String("set") && i + 2 < args.size()) {
            const QString key = args.at(++i);
            settings->setValue(key, args.at(++i));
            continue;
        } else if (command == QLatin1String("version")) {
            line = QStringLiteral("version=") + MvQuillaryInfo::ApplicationVersion;
        } else if (command == QLatin1String("path")) {
            line = QStringLiteral("path=") + settings->fileName();
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", qPrintable(command));
            return 2;
        }
        std::printf("%s\n", line.toUtf8().constData());
    }
    return 0;
}
