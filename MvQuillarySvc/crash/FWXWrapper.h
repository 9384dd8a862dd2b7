#pragma once

#include "CrashReportContext.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <functional>

class SettingManager;

// The service's crash handler. install() sets the process's fatal-signal
// handler (platform/crashdump), counts the session start and prepares what a
// crash needs. At a crash the handler writes the dump into a folder only the
// service can read (the data folder's "CrashDumps/", mode 0700) and starts
// the crash reporter: the service program itself, run again with
// kReporterSwitch, which counts the crash, hands the user a copy of the dump
// (userDumpFilePath: a folder only that user can read) and then starts the
// crash-report sender "faultpost" of the program folder in the user's
// session (MvQuillarySvcUtil::createProcessAsUser: signed by the vendor, run
// as the user) with the sender's command line pointing at that copy. The reporter hands the sender over
// to a process of its own and exits, so the crashed service ends at once and
// can be started again while the sender still runs.
//
// The reporter is a fresh process because nothing but async-signal-safe
// calls may be made in the crashed one: the registry, the signature check
// and the user's account all need ordinary code. Its command line (dump
// file, program folder, version, user, locale) is prepared before any
// crash, at install and whenever the context changes.
//
// Everything but the reporter's run happens on the service's main thread.
class FWXWrapper {
public:
    // argv[1] of a reporter run: "--fwx-crash-report".
    static const char kReporterSwitch[];
    // The dump file name in the dump folder.
    static const QString kDumpFileName;  // "mlvnapp_minidump_qmx.dmp"

    // The crash-report context of the process (created on first use).
    static CrashReportContext& context();

    // Once per process, after the settings manager exists: installs the
    // handler, counts "SessionStartCount_QMX" for the service program's file
    // version, finds a consenting UI user and prepares the crash plan. The
    // reporter is planned only when main() called runReporterIfAsked;
    // otherwise a crash leaves the dump and nothing else. A second call does
    // nothing.
    static void install(SettingManager* settings);

    // main() calls this first. True when this process was started as the
    // crash reporter: then exitCode is what main returns. Otherwise false,
    // and the program is known to understand kReporterSwitch.
    static bool runReporterIfAsked(int argc, char** argv, int& exitCode);

    // The folder that holds the service program, the sender and its files,
    // with a trailing "/" (default: the running program's folder). Set it
    // before install.
    static QString programFolder();
    static void setProgramFolder(const QString& folder);
    // The service program whose file version keys the counters.
    static QString serviceProgram();
    // <data folder>/CrashDumps and the dump file in it.
    static QString dumpFolder();
    static QString dumpFilePath();
    // Where the user's copies go: <Public>/Downloads/Melverin Crash Reports
    // (mode 0711), one folder a user named by uid (the user's, mode 0700).
    static QString userDumpParent();
    static QString userDumpFilePath(uid_t uid);
    // Copies dumpFile for user (DumpHandOver::copyForUser) and returns the
    // copy's path; dumpFile itself when the user has no session or the copy
    // fails.
    static QString handOverDump(const QString& dumpFile, const QString& user);
    // Creates the dump folder with mode 0700 (and gives an existing one that
    // mode); false when it is not a folder of this account.
    static bool prepareDumpFolder();

    // What one report describes.
    struct Report {
        QString dumpFile;
        QString programFolder;  // with a trailing "/"
        QString version;
        QString locale;
        uint32_t sessionStartCount = 0;
        uint32_t sessionCleanCloseCount = 0;
        uint32_t crashCount = 0;
    };
    // The sender's arguments, one item each (option, value, option, ...).
    static QStringList senderArguments(const Report& report);
    // The "<ProductInformation .../>" element of /APPXML; attribute values
    // are escaped for XML.
    static QString productElement(const Report& report);
    // The last of logonUsers whose "SKERROW:<user>" is among
    // registeredClients and whose privacy-policy setting reads exactly "1";
    // empty when there is none.
    static QString findConsentUser(const QStringList& registeredClients, const QStringList& logonUsers,
                                   const std::function<QString(const QString& user)>& privacyPolicyOf);

private:
    static void preparePlan();
    static int runReporter(const QStringList& arguments);
};
