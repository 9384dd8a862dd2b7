// A whole setup session over outside input: the first line is the setup
// command line, the rest the setup INI of a setup folder without packages.
// The session is started (and run when it initialises) on this thread and
// must end with a result code. Every place it writes is below a private
// root of the temporary folder; the system bus and the services are
// stand-ins no session can reach through.
#include "api/MvQuillarySetup.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

class QuietHandler : public SetupMessageHandler {
public:
    void processSetupMessage(Setup::tagINSTALLMESSAGE, const wchar_t*, ProgressMessage*, const QMap<QString, QVariant>&) override {}
    void processMsiMessage(Setup::tagINSTALLMESSAGE, uint32_t, const wchar_t*, ProgressMessage*, int* response) override
    {
        if (response) *response = 2;
    }
    void processInstallProgressMessage(Setup::tagINSTALLMESSAGE, const wchar_t*, ProgressMessage*) override {}
    int processUserMessage(uint32_t, const UserMessage&) override { return 2; }  // Cancel: no retry loops
};

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

QString prepare()
{
    const QString base = QDir::tempPath() + QStringLiteral("/setup_session_fuzz_%1").arg(::getpid());
    for (const char* d : {"/root", "/home", "/home/.config", "/home/.local/share", "/tmp"}) QDir().mkpath(base + QLatin1String(d));
    ::setenv("QUILLARY_ROOT", (base + QStringLiteral("/root")).toLocal8Bit().constData(), 1);
    ::setenv("HOME", (base + QStringLiteral("/home")).toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + QStringLiteral("/home/.config")).toLocal8Bit().constData(), 1);
    ::setenv("XDG_DATA_HOME", (base + QStringLiteral("/home/.local/share")).toLocal8Bit().constData(), 1);
    ::setenv("TMPDIR", (base + QStringLiteral("/tmp")).toLocal8Bit().constData(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + base + QStringLiteral("/no-bus")).toLocal8Bit().constData(), 1);
    write(base + QStringLiteral("/services.json"), R"({"wuauserv": {"state": 4}})");
    ::setenv("QUILLARY_SERVICES_FILE", (base + QStringLiteral("/services.json")).toLocal8Bit().constData(), 1);
    const QString media = base + QStringLiteral("/media");
    write(media + QStringLiteral("/setup.exe"), "setup program");
    write(media + QStringLiteral("/SetupRes/SetupRes.dll"), "QUILLARY-STRINGTABLE 1\n1\tone\n");
    write(media + QStringLiteral("/en-us/SetupRes/SetupRes.dll"), "QUILLARY-STRINGTABLE 1\n1\tone\n");
    QDir().mkpath(media + QStringLiteral("/Setup"));
    return media;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString media = prepare();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = bytes.indexOf('\n');
    const QByteArray commandLine = newline < 0 ? bytes : bytes.left(newline);
    write(media + QStringLiteral("/setup.ini"), newline < 0 ? QByteArray() : bytes.mid(newline + 1));
    QuietHandler handler;
    MvQuillarySetup* session = MvQuillarySetup::createMvQuillarySetup(
        &handler, media + QStringLiteral("/setup.exe"), QString::fromUtf8(commandLine), QStringLiteral("en-US"));
    if (!session) return 0;
    bool initialized = false, finished = false;
    QObject::connect(session, &MvQuillarySetup::initialized, [&] { initialized = true; });
    QObject::connect(session, &MvQuillarySetup::finished, [&](ulong) { finished = true; });
    session->start();
    if (initialized && !finished) session->run();
    if (!finished) __builtin_trap();  // every session ends with a result
    delete session;
    return 0;
}
