// threnic: the host application (stand-in) that loads one add-in and runs a
// command script against it.
//   threnic --addin FILE --script FILE [--transcript FILE] [--workspace FILE]
//           [--locale NAME] [--no-web-services]
// The add-in is loaded only when its detached signature FILE.p7s verifies
// against the suite's trust anchors (suite.ini Trust/CABundle). Then its
// entry point ThrenicAddInMain(1) runs (process attach), the initialiser it
// registered as "ID_ThrenicWebServicesAddIn" is initialised, and the script
// runs, one line each:
//   run NAME               executes the command (then serves events for 200 ms)
//   update NAME            runs its update handler and records checked/enabled
//   answer ok|cancel       the answer to the next question dialog
//   credentials USER PASS  the next credential prompt's answer ("credentials cancel")
//   webservices on|off     what IsWebServicesEnabled reports
//   wait MS                serves events for MS milliseconds
//   close                  ends the script
// A restart request also ends it. Closing tells the observers (the tenth
// operation), saves the workspace and runs ThrenicAddInMain(0). Every event
// is one JSON line on standard output and in the transcript.
// Exit codes: 0 done, 2 usage, 3 add-in refused (signature), 4 not loadable.
#include "CThrenicApplication.h"

#include "SuiteConfig.h"
#include "roots/KnownFolders.h"
#include "trust/TrustVerifier.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

void serve(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QString anchors() {
    return SuiteConfig::value(QStringLiteral("Trust/CABundle"),
                              KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/trust/ca.pem"))
        .toString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    QString addIn, script, transcript, workspace;
    CThrenicApplication* app = CThrenicApplication::GetInstance();
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool more = i + 1 < args.size();
        if (a == "--addin" && more) addIn = args[++i];
        else if (a == "--script" && more) script = args[++i];
        else if (a == "--transcript" && more) transcript = args[++i];
        else if (a == "--workspace" && more) workspace = args[++i];
        else if (a == "--locale" && more) app->setCurrentLocale(args[++i].toStdWString());
        else if (a == "--no-web-services") app->setWebServicesEnabled(false);
        else {
            std::fprintf(stderr, "usage: threnic --addin FILE --script FILE [--transcript FILE] [--workspace FILE] "
                                 "[--locale NAME] [--no-web-services]\n");
            return 2;
        }
    }
    if (addIn.isEmpty() || script.isEmpty()) {
        std::fprintf(stderr, "threnic: --addin and --script are needed\n");
        return 2;
    }
    app->setTranscript(transcript);
    app->GetWorkspace()->Load(workspace);

    // The add-in is opened once: its signature is checked on these bytes and
    // these bytes are what is loaded. The descriptor stays open for the life
    // of the process, since the loader knows the library by its name.
    const int fd = ::open(QFile::encodeName(addIn).constData(), O_RDONLY | O_CLOEXEC);
    const QString viaFd = QStringLiteral("/proc/self/fd/%1").arg(fd);
    const TrustVerifier::Result trust = fd < 0 ? TrustVerifier::Result{}
                                               : TrustVerifier(anchors()).verify(viaFd, addIn + QStringLiteral(".p7s"));
    if (fd < 0 || trust.code != TrustCode::Trusted) {
        app->record({{"event", "refused"}, {"code", QString::number(trust.code, 16)}, {"detail", trust.detail}});
        return 3;
    }
    void* module = dlopen(QFile::encodeName(viaFd).constData(), RTLD_NOW | RTLD_LOCAL);
    using Entry = int (*)(int);
    Entry entry = module ? reinterpret_cast<Entry>(dlsym(module, "ThrenicAddInMain")) : nullptr;
    if (!entry) {
        app->record({{"event", "unloadable"}, {"detail", QString::fromLocal8Bit(dlerror())}});
        return 4;
    }
    entry(1);
    IThrenicAddInInitializer* initializer = app->addInInitializer(L"ID_ThrenicWebServicesAddIn");
    app->record({{"event", "initialized"}, {"result", initializer ? initializer->Initialize() : false}});

    QFile file(script);
    QList<QByteArray> lines;
    if (file.size() < 1024 * 1024 && file.open(QIODevice::ReadOnly)) lines = file.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        if (app->restartRequested()) break;
        const QString line = QString::fromUtf8(raw).trimmed();
        const QString verb = line.section(' ', 0, 0);
        const QString rest = line.section(' ', 1).trimmed();
        if (verb.isEmpty() || verb.startsWith('#')) continue;
        if (verb == "close") break;
        if (verb == "run") {
            app->record({{"event", "run"}, {"command", rest}});
            if (!app->GetCommandManager()->Execute(rest.toStdWString()))
                app->record({{"event", "unknownCommand"}, {"command", rest}});
            serve(200);
        } else if (verb == "update") {
            CThrenicCommand command(rest.toStdWString());
            const bool result = app->GetCommandManager()->Update(rest.toStdWString(), command);
            app->record({{"event", "update"},
                         {"command", rest},
                         {"result", result},
                         {"checked", command.checked()},
                         {"enabled", command.enabled()}});
        } else if (verb == "answer") {
            app->queueAnswer(rest == "ok" ? CThrenicApplication::ResultOk : CThrenicApplication::ResultCancel);
        } else if (verb == "credentials") {
            const QString user = rest.section(' ', 0, 0);
            app->queueCredentials(user.toStdWString(), rest.section(' ', 1).toStdWString(), rest == "cancel");
        } else if (verb == "webservices") {
            app->setWebServicesEnabled(rest == "on");
        } else if (verb == "wait") {
            serve(rest.toInt());
        } else {
            app->record({{"event", "badLine"}, {"line", line}});
        }
    }
    for (IThrenicApplicationObserver* observer : app->observers()) observer->OnApplicationClosing();
    app->GetWorkspace()->Save();
    entry(0);
    app->record({{"event", "closed"}, {"waitCursor", app->waitCursorDepth()}, {"restart", app->restartRequested()}});
    return 0;
}
