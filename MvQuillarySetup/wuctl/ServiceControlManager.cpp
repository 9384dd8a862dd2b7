/*
 * Supplies the real clock and sleep that a back end may override, and chooses the back end.
 */
#include "wuctl/ServiceControlManager.h"

#include "wuctl/FileServiceControlManager.h"
#include "wuctl/SystemdServiceControlManager.h"

#include <QFileInfo>
#include <chrono>
#include <thread>

uint32_t ServiceControlManager::tickCount()
{
    using namespace std::chrono;
    // The cast wraps about every 49.7 days, so only unsigned differences between two readings mean
    // anything.
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void ServiceControlManager::sleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::shared_ptr<ServiceControlManager> ServiceControlManager::create()
{
    const QString file = qEnvironmentVariable("QUILLARY_SERVICES_FILE");
    if (!file.isEmpty()) return std::make_shared<FileServiceControlManager>(file);
    // This folder exists when systemd is the running init system.
    if (QFileInfo::exists(QStringLiteral("/run/systemd/system"))) return std::make_shared<SystemdServiceControlManager>();
    return nullptr;
}
