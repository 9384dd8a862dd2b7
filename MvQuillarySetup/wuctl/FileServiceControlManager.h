#pragma once

#include "wuctl/ServiceControlManager.h"

#include <QString>

// Services described by a JSON file, for tests and machines without
// systemd. The file is an object of services:
//   { "wuauserv": { "state": 4, "dependents": ["bits"], "stopMs": 0,
//                   "startMs": 0, "waitHintMs": 0, "stopWaitHintMs": 0,
//                   "denied": false, "progress": true } }
// A stop (start) puts the service into stop (start) pending for stopMs
// (startMs) of this controller's clock, then stopped (running). The clock is
// simulated: sleepMs advances it without waiting, so long waits are tested
// quickly. Every change is written back to the file.
class FileServiceControlManager : public ServiceControlManager {
public:
    explicit FileServiceControlManager(const QString& file);
    bool exists(const std::string& name, uint32_t& error) override;
    bool query(const std::string& name, Status& status, uint32_t& error) override;
    bool start(const std::string& name, uint32_t& error) override;
    bool stop(const std::string& name, Status& status, uint32_t& error) override;
    bool activeDependents(const std::string& name, std::vector<std::string>& names, uint32_t& error) override;
    uint32_t tickCount() override { return m_now; }
    void sleepMs(uint32_t ms) override;
    // Total time slept, for tests.
    uint64_t slept() const { return m_slept; }
    std::vector<uint32_t> sleeps() const { return m_sleeps; }

private:
    QString m_file;
    uint32_t m_now = 100000;
    uint64_t m_slept = 0;
    std::vector<uint32_t> m_sleeps;
};
