/*
 * Turns the service calls into D-Bus calls to systemd on the system bus. exists, query and
 * activeDependents first get the unit's object path through unitPath and then read its properties,
 * while start and stop name the unit to the manager through control. Those two only queue a job,
 * so a caller learns the outcome by polling query. One connection serves the whole life of the
 * object; if it could not be opened, the operations fail with 1627.
 */
#include "wuctl/SystemdServiceControlManager.h"

#include <systemd/sd-bus.h>

namespace {

const char* const kDestination = "org.freedesktop.systemd1";
const char* const kManagerPath = "/org/freedesktop/systemd1";
const char* const kManager = "org.freedesktop.systemd1.Manager";
const char* const kUnit = "org.freedesktop.systemd1.Unit";

std::string unitName(const std::string& name)
{
    // "wuauserv" becomes "wuauserv.service". A name with a dot is kept, which lets the full unit
    // names from activeDependents be passed back to query, start and stop.
    return name.find('.') == std::string::npos ? name + ".service" : name;
}

uint32_t errorOf(const sd_bus_error& e, int rc)
{
    // The error name is looked at first; rc, a negative errno, settles the cases where access is
    // refused under another name.
    if (sd_bus_error_has_name(&e, "org.freedesktop.systemd1.NoSuchUnit")) return 1060;
    if (sd_bus_error_has_name(&e, SD_BUS_ERROR_ACCESS_DENIED) || rc == -EACCES || rc == -EPERM) return 5;
    return 1627;
}

}  // namespace

struct SystemdServiceControlManager::Bus {
    sd_bus* bus = nullptr;

    // The object path of a loaded unit; empty when it cannot be had.
    std::string unitPath(const std::string& name, uint32_t& error)
    {
        if (!bus) {
            error = 1627;
            return {};
        }
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // LoadUnit also finds units that are not in memory, such as stopped ones. It can succeed
        // for a unit that has no file, which is why exists reads LoadState as well.
        const int rc = sd_bus_call_method(bus, kDestination, kManagerPath, kManager, "LoadUnit", &e, &reply, "s",
                                          unitName(name).c_str());
        std::string path;
        const char* p = nullptr;
        // p points into reply, so it is copied before the message is released.
        if (rc >= 0 && sd_bus_message_read(reply, "o", &p) >= 0 && p) path = p;
        else error = errorOf(e, rc);
        sd_bus_error_free(&e);
        sd_bus_message_unref(reply);
        return path;
    }

    std::string stringProperty(const std::string& path, const char* property)
    {
        char* value = nullptr;
        sd_bus_error e = SD_BUS_ERROR_NULL;
        std::string out;
        if (sd_bus_get_property_string(bus, kDestination, path.c_str(), kUnit, property, &e, &value) >= 0 && value) out = value;
        // The string was allocated for the caller; freeing null after a failed call does nothing.
        free(value);
        sd_bus_error_free(&e);
        return out;
    }

    bool control(const char* method, const std::string& name, uint32_t& error)
    {
        if (!bus) {
            error = 1627;
            return false;
        }
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // "replace" lets this job take the place of a conflicting one already queued. The call
        // returns once the job is queued, not when it has finished.
        const int rc = sd_bus_call_method(bus, kDestination, kManagerPath, kManager, method, &e, &reply, "ss",
                                          unitName(name).c_str(), "replace");
        if (rc < 0) error = errorOf(e, rc);
        sd_bus_error_free(&e);
        sd_bus_message_unref(reply);
        return rc >= 0;
    }
};

SystemdServiceControlManager::SystemdServiceControlManager() : m_bus(new Bus)
{
    // A failed open does not throw; the null pointer is what unitPath and control test for.
    if (sd_bus_open_system(&m_bus->bus) < 0) m_bus->bus = nullptr;
}

SystemdServiceControlManager::~SystemdServiceControlManager()
{
    if (m_bus->bus) sd_bus_unref(m_bus->bus);
    delete m_bus;
}

bool SystemdServiceControlManager::exists(const std::string& name, uint32_t& error)
{
    const std::string path = m_bus->unitPath(name, error);
    if (path.empty()) return false;
    if (m_bus->stringProperty(path, "LoadState") == "not-found") {
        error = 1060;
        return false;
    }
    return true;
}

bool SystemdServiceControlManager::query(const std::string& name, Status& status, uint32_t& error)
{
    const std::string path = m_bus->unitPath(name, error);
    if (path.empty()) return false;
    const std::string state = m_bus->stringProperty(path, "ActiveState");
    status = Status();
    // States not named here, "inactive" and "failed" among them, count as stopped.
    status.state = state == "active" ? Running : state == "activating" ? StartPending : state == "deactivating" ? StopPending : Stopped;
    // A fixed hint for pending states. The checkpoint stays 0, so CWindowsUpdateControl::Start
    // sees no progress and stops waiting soon after one second.
    status.waitHintMs = status.state == StartPending || status.state == StopPending ? 1000 : 0;
    return true;
}

bool SystemdServiceControlManager::start(const std::string& name, uint32_t& error)
{
    return m_bus->control("StartUnit", name, error);
}

bool SystemdServiceControlManager::stop(const std::string& name, Status& status, uint32_t& error)
{
    if (!m_bus->control("StopUnit", name, error)) return false;
    uint32_t ignored = 0;
    // The stop was accepted, so a failed query is not reported; status then keeps what the caller
    // passed in.
    query(name, status, ignored);
    return true;
}

bool SystemdServiceControlManager::activeDependents(const std::string& name, std::vector<std::string>& names, uint32_t& error)
{
    names.clear();
    const std::string path = m_bus->unitPath(name, error);
    if (path.empty()) return false;
    // Both properties name units that need this one to run, so they are the ones to stop before
    // it.
    for (const char* property : {"RequiredBy", "BoundBy"}) {
        char** list = nullptr;
        sd_bus_error e = SD_BUS_ERROR_NULL;
        if (sd_bus_get_property_strv(m_bus->bus, kDestination, path.c_str(), kUnit, property, &e, &list) >= 0 && list) {
            for (char** p = list; *p; ++p) {
                uint32_t ignored = 0;
                Status s;
                if (query(*p, s, ignored) && s.state != Stopped) names.push_back(*p);
                // The strings and the array belong to the caller and are freed one by one; names
                // already holds its own copy.
                free(*p);
            }
            free(list);
        }
        sd_bus_error_free(&e);
    }
    return true;
}
