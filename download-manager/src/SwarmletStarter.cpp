#include "SwarmletStarter.h"

#include "EventPublisher.h"
#include "FetchorSettings.h"
#include "SwarmletSession.h"
#include "Swarmlet.h"
#include "WideText.h"
#include "process/ProcessLauncher.h"
#include "process/ProgramFile.h"
#include "trust/TrustVerifier.h"

#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

const char* const SwarmletStarter::kSigner = "Melverin, Inc";

namespace {

constexpr const char* kApplication = "VeRivirozuz";

void warn(const QString& text) {
    const std::wstring w = WideText::fromQt(text);
    EventPublisher::getInstance()->publish(DownloadEvent::withText(nullptr, DownloadEventKind::warning, w.c_str()));
}

bool usable(SwarmletSession* s) { return s && s->getError() == 0; }

}  // namespace

QString SwarmletStarter::programFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        std::printf("Cannot get module name(%d)\n", errno);
        return QString();
    }
    path[n] = '\0';
    return QFileInfo(QString::fromLocal8Bit(path)).absolutePath();
}

bool SwarmletStarter::runInstaller(const QString& path) {
    ProgramFile program;
    int error = 0;
    if (!program.open(path, error)) {
        if (error != ENOENT) warn(QStringLiteral("The peer client's installer cannot be opened safely (error %1); it is not run: %2").arg(error).arg(path));
        return false;
    }
    const QString signature = path + QStringLiteral(".p7s");
    const TrustVerifier verifier(FetchorSettings::trustAnchors());
    const TrustVerifier::Result checked = verifier.verify(program.contentPath(), signature);
    if (checked.code != TrustCode::Trusted) {
        warn(QStringLiteral("The peer client's installer is not run: its signature does not verify (0x%1): %2")
                 .arg(checked.code, 8, 16, QLatin1Char('0'))
                 .arg(path));
        return false;
    }
    bool bySigner = false;
    for (const QStringList& names : verifier.signerSubjects(program.contentPath(), signature).commonNames)
        bySigner = bySigner || names.contains(QString::fromLatin1(kSigner));
    if (!bySigner) {
        warn(QStringLiteral("The peer client's installer is not run: it is not signed by %1: %2").arg(QString::fromLatin1(kSigner), path));
        return false;
    }
    ProcessLauncher::Options options;
    options.timeoutMs = FetchorSettings::peerInstallerTimeoutMs();
    const ProcessLauncher::Result ran = ProcessLauncher::run(program, {}, nullptr, options);
    if (ran.timedOut) {
        warn(QStringLiteral("The peer client's installer ran past its time-out and was stopped: %1").arg(path));
        return false;
    }
    return ran.started && !ran.signaled && ran.exitCode == 0;
}

bool SwarmletStarter::start(const QString& installerFolder) {
    SwarmletSession* session = SwarmletSession::createSwarmletSession(kApplication, nullptr, nullptr);
    if (!session) return false;
    if (usable(session)) {
        SwarmletSession::destroy(session);
        return true;
    }
    if (session->needsInstall() != 0 && !installerFolder.isEmpty())
        runInstaller(installerFolder + QStringLiteral("/SwarmletSetup.exe"));
    for (int i = 0; i < kSessionTries; ++i) {
        SwarmletSession::destroy(session);
        session = SwarmletSession::createSwarmletSession(kApplication, nullptr, nullptr);
        if (usable(session)) {
            SwarmletSession::destroy(session);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
    }
    SwarmletSession::destroy(session);
    return false;
}

bool StartSwarmlet() { return SwarmletStarter::start(SwarmletStarter::programFolder()); }
