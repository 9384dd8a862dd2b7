/*
 * Plans the crash report before a crash and carries it out afterwards, in two different processes.
 * In the service, install() sets the signal handler, fills the context and has preparePlan() hand
 * CrashHandler a finished command line, which is rebuilt at each context change. In the reporter
 * run, runReporterIfAsked() takes that command line apart, and runReporter() counts the crash,
 * copies the dump and forks a child that starts the sender. The two sides share only the arguments
 * and the registry counters, so the order of the arguments must match on both.
 */
#include "FWXWrapper.h"

#include "MvQuillarySvcUtil.h"
#include "MvQuillaryUtil.h"
#include "SettingManager.h"
#include "crashdump/CrashHandler.h"
#include "crashdump/DumpHandOver.h"
#include "crashdump/LocaleIds.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

const char FWXWrapper::kReporterSwitch[] = "--fwx-crash-report";
const QString FWXWrapper::kDumpFileName = QStringLiteral("mlvnapp_minidump_qmx.dmp");

namespace {

const QString kServiceProgramName = QStringLiteral("MvQuillarySvc");
const QString kSenderProgramName = QStringLiteral("faultpost");
// Must equal the number of items preparePlan() puts after the switch; runReporter() refuses any
// other count.
const int kReporterArgumentCount = 5;  // dump file, program folder, version, user, locale

bool g_installed = false;
bool g_reporterAvailable = false;  // main() understands kReporterSwitch
QString g_programFolder;

QString withSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The values stand between double quotes, so <, >, & and the double quote have to be escaped; a
// single quote may stay as it is.
QString xmlAttribute(const QString& value) { return value.toHtmlEscaped(); }

}  // namespace

CrashReportContext& FWXWrapper::context() {
    // When the first use comes after static initialization, this object is destroyed before the
    // string constants its destructor reads. runReporter() itself uses just the static counter
    // functions and not this object, so a reporter's exit adds no clean close.
    static CrashReportContext instance;
    return instance;
}

QString FWXWrapper::programFolder() {
    return withSlash(g_programFolder.isEmpty() ? KnownFolders::applicationFolder() : g_programFolder);
}

void FWXWrapper::setProgramFolder(const QString& folder) { g_programFolder = folder; }

QString FWXWrapper::serviceProgram() { return programFolder() + kServiceProgramName; }

QString FWXWrapper::dumpFolder() { return QDir::cleanPath(MvQuillarySvcUtil::getDataPath() + QStringLiteral("CrashDumps")); }

QString FWXWrapper::dumpFilePath() { return dumpFolder() + QLatin1Char('/') + kDumpFileName; }

QString FWXWrapper::userDumpParent() {
    return KnownFolders::publicFolder() + QStringLiteral("/Downloads/Melverin Crash Reports");
}

QString FWXWrapper::userDumpFilePath(uid_t uid) {
    return userDumpParent() + QLatin1Char('/') + QString::number(uid) + QLatin1Char('/') + kDumpFileName;
}

QString FWXWrapper::handOverDump(const QString& dumpFile, const QString& user) {
    int error = 0;
    const std::optional<UserAccount> account = MvQuillarySvcUtil::getUserToken(user, error);
    // Either failure here gives back the original path, and runReporter() goes on with it: the
    // sender is still started and the counters still reach it.
    if (!account) return dumpFile;
    QString copy;
    if (!DumpHandOver::copyForUser(dumpFile, *account, userDumpParent(), copy, error)) return dumpFile;
    return copy;
}

bool FWXWrapper::prepareDumpFolder() {
    const QString folder = dumpFolder();
    // Makes the parents only. The folder itself comes from mkdir() below, so that it has its
    // narrow mode from the start instead of being open to others until a chmod().
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // A link or another account's folder is not ours to fill.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    // The mask 07777 takes in the setuid, setgid and sticky bits, so 01700 is reset just as 0755
    // is.
    return (info.st_mode & 07777) == 0700 || ::chmod(path.constData(), 0700) == 0;
}

void FWXWrapper::install(SettingManager* settings) {
    // Without this guard a second call would count another session start for the same process.
    if (g_installed) return;
    g_installed = true;
    // 1. The fatal-signal handler (abort() raises SIGABRT, which it handles too).
    int error = 0;
    CrashHandler::install(error);
    CrashReportContext& ctx = context();
    // 3. This start, counted for the installed service version.
    const QString version = MvQuillaryUtil::GetFileVersion(serviceProgram());
    // The context keeps the version because its destructor counts the clean close under it; start
    // and clean close thus land under the same key.
    ctx.setVersion(version);
    CrashReportContext::incrementCounter(version, CrashReportContext::kSessionStartCount);
    // 4. A logged-on user who registered the UI and accepted the privacy policy.
    if (settings) {
        QStringList users;
        MvQuillarySvcUtil::getLogonUsers(users);
        ctx.setConsentUser(findConsentUser(settings->getRegisteredClients(), users, [settings](const QString& user) {
            return settings->getValue(QStringLiteral("PrivacyPolicy/") + user);
        }));
    }
    // The plan follows every later change of the context.
    ctx.setChangeHandler(&FWXWrapper::preparePlan);
    // The handler is set only after the context was filled, so the setters above built no plan;
    // this call builds the first one from the finished values.
    preparePlan();
}

void FWXWrapper::preparePlan() {
    const CrashReportContext& ctx = context();
    CrashHandler::Plan plan;
    // When the folder is refused, the plan's dumpFile stays empty but the reporter is still
    // planned, so the crash is counted even without a dump.
    if (prepareDumpFolder()) plan.dumpFile = dumpFilePath();
    if (g_reporterAvailable) {
        // The running program itself, whatever may replace its file later.
        plan.reporter = QStringLiteral("/proc/self/exe");
        // The switch becomes argv[1], and the five items after it become arguments 0 to 4 of
        // runReporter(). An empty user still takes its place in the list, so the count holds.
        plan.reporterArguments = QStringList{QString::fromLatin1(kReporterSwitch), dumpFilePath(), programFolder(),
                                             ctx.version(), ctx.reportUser(), ctx.locale()};
    }
    int error = 0;
    CrashHandler::setPlan(plan, error);
}

bool FWXWrapper::runReporterIfAsked(int argc, char** argv, int& exitCode) {
    g_reporterAvailable = true;
    if (argc < 2 || std::strcmp(argv[1], kReporterSwitch) != 0) return false;
    QStringList arguments;
    for (int i = 2; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    exitCode = runReporter(arguments);
    return true;
}

int FWXWrapper::runReporter(const QStringList& arguments) {
    // Returns before any counter is touched, so starting the program with the switch alone changes
    // nothing in the registry.
    if (arguments.size() != kReporterArgumentCount) return 2;
    Report report;
    report.dumpFile = arguments.at(0);
    report.programFolder = withSlash(arguments.at(1));
    report.version = arguments.at(2);
    const QString user = arguments.at(3);
    report.locale = arguments.at(4);
    // Comes before the check for a user, so that a crash nobody hears about is counted too. The
    // result is the new value: after two earlier crashes this report carries 3.
    report.crashCount = CrashReportContext::incrementCounter(report.version, CrashReportContext::kCrashCount);
    if (user.isEmpty()) return 0;  // nobody to report to
    report.sessionStartCount = CrashReportContext::readCounter(report.version, CrashReportContext::kSessionStartCount);
    report.sessionCleanCloseCount =
        CrashReportContext::readCounter(report.version, CrashReportContext::kSessionCleanCloseCount);
    // The sender runs as the user, who may not read the service's dump: it gets a copy of its own.
    report.dumpFile = handOverDump(report.dumpFile, user);
    const QStringList senderArgs = senderArguments(report);
    // The sender may run for long; the crashed service must not wait for it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        uint32_t exitCode = 0;
        // Runs in the child only. It leaves with _exit() afterwards, which skips the exit handlers
        // and static destructors inherited from the parent.
        MvQuillarySvcUtil::createProcessAsUser(report.programFolder + kSenderProgramName, user, senderArgs, exitCode);
        ::_exit(0);
    }
    // A failed fork gives 1, yet the crash has already been counted by then.
    return pid < 0 ? 1 : 0;
}

QString FWXWrapper::productElement(const Report& report) {
    const QString lcid = QString::number(LocaleIds::fromName(report.locale));
    auto attribute = [](const char* name, const QString& value) {
        // One arg() call fills both placeholders, so a value that itself contains "%1" is not
        // expanded a second time.
        return QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name), xmlAttribute(value));
    };
    return QStringLiteral("<ProductInformation") + attribute("name", QStringLiteral("Melverin Trellium")) +
           attribute("build_version", report.version) + attribute("ui_language", report.locale) +
           attribute("bundle_name", QStringLiteral("Melverin Trellium")) + attribute("registry_localeID", lcid) +
           attribute("session_start_count", QString::number(report.sessionStartCount)) +
           attribute("session_clean_close_count", QString::number(report.sessionCleanCloseCount)) +
           QStringLiteral(" />");
}

QStringList FWXWrapper::senderArguments(const Report& report) {
    const QString& folder = report.programFolder;
    // File names are appended without a separator, which relies on the trailing "/" of
    // programFolder: "/opt/quillary/" gives "/opt/quillary/faultpostRes.dll". Each value is a list
    // item of its own, so the spaces in the XML element need no quoting.
    return {QStringLiteral("/DMP"), report.dumpFile,
            QStringLiteral("/CALUPTIME"), QStringLiteral("0"),
            QStringLiteral("/APPXML"), productElement(report),
            QStringLiteral("/ZELTOKEN"), folder + QStringLiteral("Zel/zelconfig.xml"),
            QStringLiteral("/APPLOCALEID"), QString::number(LocaleIds::fromName(report.locale)),
            QStringLiteral("/ALTRESPATH"), folder + QStringLiteral("faultpostRes.dll"),
            QStringLiteral("/ALTTYPGPATH"), folder + QStringLiteral("FWX/thankYou.htm"),
            QStringLiteral("/SAMPLEDESCALTPATH"), folder + QStringLiteral("FWX/exampleDesc.htm"),
            QStringLiteral("/CADSETTINGSPATH"), QStringLiteral(" "),
            QStringLiteral("/APPICON"), folder + QStringLiteral("en-US/MvSkerrowRes.dll"),
            QStringLiteral("/APPICONID"), QStringLiteral("10101"),
            QStringLiteral("/COUNT"), QString::number(report.crashCount)};
}

QString FWXWrapper::findConsentUser(const QStringList& registeredClients, const QStringList& logonUsers,
                                    const std::function<QString(const QString& user)>& privacyPolicyOf) {
    QString found;
    for (const QString& user : logonUsers) {
        // There is no early exit, so a later match overwrites an earlier one: with ann and bob
        // both matching, in that order, bob is returned. The policy is looked up only for users
        // whose client is registered.
        if (registeredClients.contains(QStringLiteral("SKERROW:") + user) && privacyPolicyOf(user) == QLatin1String("1"))
            found = user;
    }
    return found;
}
