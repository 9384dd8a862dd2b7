#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The service control calls the Windows Update controller needs, over one
// of two back ends: systemd (units "<name>.service" over the system bus) or
// a file that tests and machines without systemd use (FileServiceControlManager).
// Errors are Windows error codes (5 access denied, 1060 no such service,
// 1062 not started, 1056 already running, 1627 other failures).
class ServiceControlManager {
public:
    enum State : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };
    struct Status {
        uint32_t state = 0;
        uint32_t waitHintMs = 0;
        uint32_t checkPoint = 0;
    };
    virtual ~ServiceControlManager() = default;

    virtual bool exists(const std::string& name, uint32_t& error) = 0;
    virtual bool query(const std::string& name, Status& status, uint32_t& error) = 0;
    virtual bool start(const std::string& name, uint32_t& error) = 0;
    // Sends the stop control; status is the service's status right after it.
    virtual bool stop(const std::string& name, Status& status, uint32_t& error) = 0;
    // The active services that depend on name, in the order the system lists them.
    virtual bool activeDependents(const std::string& name, std::vector<std::string>& names, uint32_t& error) = 0;
    // The clock the controller waits on (milliseconds).
    virtual uint32_t tickCount();
    virtual void sleepMs(uint32_t ms);

    // The back end of this machine: the file named by QUILLARY_SERVICES_FILE
    // when set, else systemd when it runs, else null.
    static std::shared_ptr<ServiceControlManager> create();
};
