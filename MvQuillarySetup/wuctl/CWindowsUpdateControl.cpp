/*
 * Stops a service with its dependants and later brings both back. Open must succeed first: it
 * notes in wasRunning how the service was found, and Restore compares that with the current state
 * to choose Start, Stop or nothing. StopDependents fills the dependents list, which Start hands to
 * RestartDependents once its wait is over. The int results are 1 for success and 0 for failure.
 */
#include "wuctl/CWindowsUpdateControl.h"

#include "log/CLog.h"

#include <algorithm>

namespace {
// All dependants together may take this long to stop.
constexpr uint32_t kStopDependentsLimitMs = 30000;
// A service still reporting progress is waited for this long at the most: the
// start goes on without us, only the dependants' restart waits for it.
constexpr uint32_t kStartLimitMs = 120000;
// The shortest sleep between two queries, so that a zero wait hint does not
// make a busy loop.
constexpr uint32_t kMinPollMs = 100;
}  // namespace

CWindowsUpdateControl* CWindowsUpdateControl::Instance()
{
    static CWindowsUpdateControl controller(ServiceControlManager::create());
    // Returns at once when already open; a service that could not be opened before is tried again.
    controller.Open();
    return &controller;
}

CWindowsUpdateControl::CWindowsUpdateControl(std::shared_ptr<ServiceControlManager> manager, const std::string& serviceName)
    : m_manager(std::move(manager)), m_service(serviceName)
{
}

CWindowsUpdateControl::~CWindowsUpdateControl()
{
    Restore();
}

void CWindowsUpdateControl::logError(uint32_t error)
{
    CLog::Instance().WriteError(error);
}

int CWindowsUpdateControl::Open()
{
    if (m_open) return 0;
    uint32_t error = 0;
    // Without a back end m_open stays false, which keeps GetState, Stop, StopDependents and Start
    // away from the null pointer.
    if (!m_manager) return 0;
    if (!m_manager->exists(m_service, error)) {
        logError(error);
        return 0;
    }
    ServiceControlManager::Status status;
    if (!m_manager->query(m_service, status, error)) {
        logError(error);
        return 0;
    }
    m_open = true;
    // Set only by the Open that succeeds, so later calls do not replace it with a state the setup
    // itself caused. A pending start counts as running, a pending stop does not.
    wasRunning = status.state == ServiceControlManager::Running || status.state == ServiceControlManager::StartPending;
    return 1;
}

int CWindowsUpdateControl::SetRunning(bool running)
{
    return running ? Start() : Stop();
}

uint32_t CWindowsUpdateControl::GetState()
{
    ServiceControlManager::Status status;
    uint32_t error = 0;
    // 0 is no State value, so in Restore an unknown state matches neither branch and nothing is
    // changed.
    if (!m_open || !m_manager->query(m_service, status, error)) return 0;
    return status.state;
}

int CWindowsUpdateControl::Stop()
{
    ServiceControlManager::Status status;
    uint32_t error = 6;  // no open handle
    if (m_open && m_manager->query(m_service, status, error)) {
        // A stop already under way counts as done and is not waited for. The dependents list then
        // keeps its earlier content.
        if (status.state == ServiceControlManager::Stopped || status.state == ServiceControlManager::StopPending) return 1;
    } else {
        logError(error);
    }
    // Dependants go first; if one does not stop in time, the service itself is left alone.
    if (!StopDependents()) return 0;
    error = 6;
    if (!m_open || !m_manager->stop(m_service, status, error)) {
        logError(error);
        return 0;
    }
    return 1;
}

int CWindowsUpdateControl::StopDependents()
{
    dependents.clear();
    if (!m_open) {
        logError(6);
        return 0;
    }
    const uint32_t start = m_manager->tickCount();
    std::vector<std::string> names;
    uint32_t error = 0;
    if (!m_manager->activeDependents(m_service, names, error)) {
        logError(error);
        return 0;
    }
    for (const std::string& name : names) {
        // Listed before the stop is sent, so that a dependant whose stop fails or takes too long
        // is still looked at by RestartDependents.
        dependents.push_back(name);
        ServiceControlManager::Status status;
        if (!m_manager->stop(name, status, error)) {
            logError(error);
            return 0;
        }
        while (status.state != ServiceControlManager::Stopped) {
            // The dependant's wait hint, but never past the time left.
            const uint32_t elapsed = m_manager->tickCount() - start;
            const uint32_t left = elapsed < kStopDependentsLimitMs ? kStopDependentsLimitMs - elapsed : 0;
            // With 29950 ms elapsed and a hint of 2000, left is 50 and the sleep is raised to 100.
            // The limit runs from one start time shared by the whole list, not anew for each
            // dependant.
            m_manager->sleepMs(std::max(kMinPollMs, std::min(status.waitHintMs, left)));
            if (!m_manager->query(name, status, error)) {
                logError(error);
                return 0;
            }
            // Tested before the time limit, so a dependant that stopped during the last sleep
            // still counts as stopped.
            if (status.state == ServiceControlManager::Stopped) break;
            if (m_manager->tickCount() - start > kStopDependentsLimitMs) return 0;
        }
    }
    return 1;
}

int CWindowsUpdateControl::Start()
{
    ServiceControlManager::Status status;
    uint32_t error = 6;
    if (m_open && m_manager->query(m_service, status, error)) {
        if (status.state == ServiceControlManager::Running || status.state == ServiceControlManager::StartPending) return 1;
    } else {
        logError(error);
    }
    error = 6;
    if (!m_open || !m_manager->start(m_service, error)) {
        logError(error);
        return 0;
    }
    if (!m_manager->query(m_service, status, error)) {
        logError(error);
        return 0;
    }
    const uint32_t begun = m_manager->tickCount();
    uint32_t clock = begun;
    uint32_t checkPoint = status.checkPoint;
    while (status.state == ServiceControlManager::StartPending && m_manager->tickCount() - begun <= kStartLimitMs) {
        // A tenth of the hint, between 1 and 10 seconds: a hint of 30000 sleeps 3000, 0 sleeps
        // 1000 and 200000 sleeps 10000.
        const uint32_t wait = std::clamp<uint32_t>(status.waitHintMs / 10, 1000, 10000);
        m_manager->sleepMs(wait);
        if (!m_manager->query(m_service, status, error)) {
            logError(error);
            return 0;
        }
        // A rising checkpoint restarts the stall clock. When it stands still for longer than the
        // wait hint, the wait ends early.
        if (status.checkPoint > checkPoint) {
            checkPoint = status.checkPoint;
            clock = m_manager->tickCount();
        } else if (m_manager->tickCount() - clock > status.waitHintMs) {
            break;
        }
    }
    // Reached also when the service is still pending after the wait. The result stays 1 even if a
    // dependant fails to restart, as the service's own start was accepted.
    RestartDependents();
    return 1;
}

int CWindowsUpdateControl::RestartDependents()
{
    for (const std::string& name : dependents) {
        ServiceControlManager::Status status;
        uint32_t error = 0;
        if (!m_manager->query(name, status, error)) {
            logError(error);
            return 0;
        }
        // Skips dependants that are up already, as starting those would be an error (1056) and end
        // the loop.
        if (status.state == ServiceControlManager::Running || status.state == ServiceControlManager::StartPending) continue;
        if (!m_manager->start(name, error)) {
            logError(error);
            return 0;
        }
    }
    return 1;
}

void CWindowsUpdateControl::Restore()
{
    if (m_restored || !m_open) return;
    // Set before acting, so the destructor does nothing after an explicit Restore.
    m_restored = true;
    const uint32_t state = GetState();
    if (wasRunning && (state == ServiceControlManager::Stopped || state == ServiceControlManager::StopPending)) Start();
    else if (!wasRunning && (state == ServiceControlManager::Running || state == ServiceControlManager::StartPending)) Stop();
}
