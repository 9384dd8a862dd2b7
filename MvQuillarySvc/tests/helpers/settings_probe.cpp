// Reports what a SettingManager made in this process sees, for tests that
// need the program folder (its "update.ini") or the system locale to differ
// from the test program's: the test copies this program into a folder of
// its own and runs it there.
//   settings_probe version                      prints the service version and the service locale, one a line
//   settings_probe register <ini> <clientVersion>  registers a client of this account and prints the reply's Status
#include "PeerIdentity.h"
#include "QuillaryService.h"
#include "SessionManager.h"
#include "SettingManager.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 2 && args.at(1) == QLatin1String("version")) {
        const SettingManager settings(false, nullptr);
        std::printf("%s\n%s\n", qPrintable(settings.version()), qPrintable(settings.serviceLocale()));
        return 0;
    }
    if (args.size() == 4 && args.at(1) == QLatin1String("register")) {
        QuillaryService service;
        SettingManager settings(false, nullptr);
        SessionManager sessions(&service, nullptr, nullptr, &settings);
        const QVariantMap request{{"_PROTOCOL", "MVQUILLARYSVC_1"},
                                  {"_REQUEST", "REGISTER"},
                                  {"_APPID", "SKERROW"},
                                  {"_USERID", PeerIdentity::userIdOfUid(::getuid())},
                                  {"_APPINIPATH", args.at(2)},
                                  {"_VERSION", args.at(3)},
                                  {"_PROXYTYPE", 3}};
        QVariantMap reply;
        sessions.process(request, reply);
        std::printf("%s\n", qPrintable(reply.value(QStringLiteral("Status")).toString()));
        return 0;
    }
    std::fprintf(stderr, "usage: settings_probe version | register <ini> <clientVersion>\n");
    return 2;
}
