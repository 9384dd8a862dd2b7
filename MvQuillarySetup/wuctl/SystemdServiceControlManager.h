#pragma once

#include "wuctl/ServiceControlManager.h"

// Services as systemd units "<name>.service" through the manager on the
// system bus: ActiveState gives the state (active 4, activating 2,
// deactivating 3, anything else 1), StartUnit and StopUnit the controls,
// the active units among RequiredBy and BoundBy the dependants.
class SystemdServiceControlManager : public ServiceControlManager {
public:
    SystemdServiceControlManager();
    ~SystemdServiceControlManager() override;
    bool exists(const std::string& name, uint32_t& error) override;
    bool query(const std::string& name, Status& status, uint32_t& error) override;
    bool start(const std::string& name, uint32_t& error) override;
    bool stop(const std::string& name, Status& status, uint32_t& error) override;
    bool activeDependents(const std::string& name, std::vector<std::string>& names, uint32_t& error) override;

private:
    struct Bus;
    Bus* m_bus;
};
