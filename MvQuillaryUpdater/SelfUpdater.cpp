/*
 * Runs one update from start to finish and turns the first step that stops it into an exit code.
 * The cheap checks come first: the installed version is read before anything is fetched, and the
 * installer is downloaded only after the feed has shown a higher version. The service is disturbed
 * last, once a verified installer is at hand.
 */
#include "SelfUpdater.h"

#include "HttpDownloader.h"
#include "InstallerRunner.h"
#include "ServiceHandOff.h"
#include "UpdaterCommandLine.h"
#include "UpdaterConfig.h"
#include "UpdaterLog.h"
#include "UpdaterUtil.h"

#include <algorithm>
#include <cstdint>

namespace {

// Retries after the first attempt, so 2 allows three attempts in all.
const int kInstallerRetries = 2;

// The upper bound is 4294967 seconds, which gives 4294967000 and still fits 32 bits. A negative
// setting such as -5 becomes 0.
std::uint32_t toMs(long seconds) {
    const long bounded = std::clamp<long>(seconds, 0, 0xFFFFFFFEL / 1000);  // never the endless wait
    return static_cast<std::uint32_t>(bounded) * 1000u;
}

}  // namespace

SelfUpdater::SelfUpdater(const UpdaterCommandLine& commandLine, const UpdaterConfig& config)
    : m_commandLine(commandLine), m_config(config) {}

int SelfUpdater::run() {
    // 2.
    const std::string installed = UpdaterUtil::getInstalledVersion();
    if (installed.empty()) {
        logError("Cannot get installed version.");
        return NoInstalledVersion;
    }
    // 3.
    HttpDownloader downloader(m_config);
    // Must succeed before feed() is used below, which supplies the version to compare.
    if (!downloader.getUpdateXml()) {
        logError("Cannot download update.xml, return now");
        return FeedFailed;
    }
    logLine("Successfully downloaded update.xml");
    // 4.
    const std::string& serverVersion = downloader.feed().serverVersion;
    if (!UpdaterUtil::isServerVersionHigher(serverVersion, installed)) {
        logLine("Server version is Not higher than installed version, return now");
        return NothingToDo;
    }
    // 5.
    if (!downloader.downloadAndVerifyInstaller(kInstallerRetries)) {
        logError("Failed to download Installer, return now");
        return InstallerDownloadFailed;
    }
    // 6.
    logLine("Successfully downloaded Installer, install it now");
    // Declared before the runner, which keeps a reference to it.
    ServiceHandOff handOff;
    InstallerRunner runner(handOff, toMs(m_config.serviceIdleTimeoutSeconds()), toMs(m_config.installerTimeoutSeconds()));
    const InstallerRunner::Mode mode =
        m_commandLine.deployment() ? InstallerRunner::Mode::Deployment : InstallerRunner::Mode::Normal;
    return runner.runInstaller(HttpDownloader::installerPath(), mode, m_commandLine.installFolder()) ? NothingToDo
                                                                                                     : InstallFailed;
}
