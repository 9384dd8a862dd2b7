/*
 * Plays a service manager from a JSON file without timers or threads. Each operation loads the
 * file anew, lets settle finish a pending change whose time has come, then acts on the result. The
 * services' states live in the file, but the clock m_now lives in the object and moves only
 * through sleepMs, so a pending service stays pending until the caller sleeps.
 */
#include "wuctl/FileServiceControlManager.h"

#include "encoding/Utf16Codec.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonObject load(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QJsonObject();
    // Reads at most 1 MiB. A missing file or one that does not parse gives an empty object, in
    // which no service exists (1060).
    return QJsonDocument::fromJson(f.read(1 << 20)).object();
}

void save(const QString& file, const QJsonObject& services)
{
    Utf16Codec::writeBytesAtomically(file, QJsonDocument(services).toJson());
}

// A time in milliseconds from the file: 0 when it is no number or negative,
// the largest 32-bit value when it is larger.
uint32_t milliseconds(const QJsonValue& value)
{
    const double ms = value.toDouble();
    if (!(ms > 0)) return 0;
    // Capped before the cast, because converting a double beyond the range of uint32_t is
    // undefined.
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(ms);
}

// Moves a pending service on when its time has come.
void settle(QJsonObject& service, uint32_t now)
{
    const uint32_t state = uint32_t(service.value(QStringLiteral("state")).toInt());
    const uint32_t until = milliseconds(service.value(QStringLiteral("pendingUntil")));
    // The signed difference keeps the order right when the clock wraps: now 5 and until 4294967290
    // differ by 11, so the time has come; now 100 and until 150 give -50, still pending. This
    // holds for spans below 2^31 ms, about 24 days. State 2 becomes 4, and 3 becomes 1.
    if ((state == 2 || state == 3) && int32_t(now - until) >= 0) service[QStringLiteral("state")] = state == 2 ? 4 : 1;
}

}  // namespace

FileServiceControlManager::FileServiceControlManager(const QString& file) : m_file(file) {}

void FileServiceControlManager::sleepMs(uint32_t ms)
{
    m_now += ms;
    m_slept += ms;
    m_sleeps.push_back(ms);
}

bool FileServiceControlManager::exists(const std::string& name, uint32_t& error)
{
    const QJsonObject services = load(m_file);
    const QJsonObject service = services.value(QString::fromStdString(name)).toObject();
    // An absent name reads as an empty object above, so presence has to be tested by itself. The
    // other operations that take a name call exists first and pass on its error.
    if (!services.contains(QString::fromStdString(name))) {
        error = 1060;
        return false;
    }
    if (service.value(QStringLiteral("denied")).toBool()) {
        error = 5;
        return false;
    }
    return true;
}

bool FileServiceControlManager::query(const std::string& name, Status& status, uint32_t& error)
{
    if (!exists(name, error)) return false;
    QJsonObject services = load(m_file);
    QJsonObject service = services.value(QString::fromStdString(name)).toObject();
    const QJsonObject before = service;
    settle(service, m_now);
    if (service != before) {  // a query that changes nothing leaves the file alone
        services[QString::fromStdString(name)] = service;
        save(m_file, services);
    }
    status.state = uint32_t(service.value(QStringLiteral("state")).toInt());
    // Chosen by the state after settling: a pending stop has its own hint, the other states share
    // waitHintMs.
    status.waitHintMs = milliseconds(service.value(status.state == 3 ? QStringLiteral("stopWaitHintMs") : QStringLiteral("waitHintMs")));
    status.checkPoint = uint32_t(service.value(QStringLiteral("checkPoint")).toInt());
    // Reports the stored checkpoint and saves the next one, so successive queries of a starting
    // service give 0, 1, 2 and a waiting caller sees progress. Setting "progress" to false freezes
    // the number, which plays a hung start.
    if (status.state == 2 && service.value(QStringLiteral("progress")).toBool(true)) {
        service[QStringLiteral("checkPoint")] = int(status.checkPoint + 1);
        services[QString::fromStdString(name)] = service;
        save(m_file, services);
    }
    return true;
}

bool FileServiceControlManager::start(const std::string& name, uint32_t& error)
{
    if (!exists(name, error)) return false;
    QJsonObject services = load(m_file);
    QJsonObject service = services.value(QString::fromStdString(name)).toObject();
    // Settled first, so that a stop or start whose time has passed is judged by its final state.
    settle(service, m_now);
    const int state = service.value(QStringLiteral("state")).toInt();
    if (state == 4 || state == 2) {
        error = 1056;
        return false;
    }
    const uint32_t ms = milliseconds(service.value(QStringLiteral("startMs")));
    service[QStringLiteral("state")] = ms ? 2 : 4;
    // With the clock at 100000 and startMs 5000 this is 105000. The sum wraps as the clock does,
    // which settle allows for. With startMs 0 the state is already 4 and the time is not looked
    // at.
    service[QStringLiteral("pendingUntil")] = double(uint32_t(m_now + ms));
    service[QStringLiteral("starts")] = service.value(QStringLiteral("starts")).toInteger() + 1;
    services[QString::fromStdString(name)] = service;
    save(m_file, services);
    return true;
}

bool FileServiceControlManager::stop(const std::string& name, Status& status, uint32_t& error)
{
    if (!exists(name, error)) return false;
    QJsonObject services = load(m_file);
    QJsonObject service = services.value(QString::fromStdString(name)).toObject();
    settle(service, m_now);
    const int state = service.value(QStringLiteral("state")).toInt();
    // Only a stopped service is refused. A stop during a pending start or stop is accepted and
    // sets a new pendingUntil.
    if (state == 1) {
        error = 1062;
        return false;
    }
    const uint32_t ms = milliseconds(service.value(QStringLiteral("stopMs")));
    service[QStringLiteral("state")] = ms ? 3 : 1;
    service[QStringLiteral("pendingUntil")] = double(uint32_t(m_now + ms));
    service[QStringLiteral("stops")] = service.value(QStringLiteral("stops")).toInteger() + 1;
    services[QString::fromStdString(name)] = service;
    save(m_file, services);
    // Filled from the values just written rather than by query, which could settle the service
    // again or move its checkpoint.
    status.state = ms ? 3 : 1;
    status.waitHintMs = milliseconds(service.value(QStringLiteral("stopWaitHintMs")));
    status.checkPoint = 0;
    return true;
}

bool FileServiceControlManager::activeDependents(const std::string& name, std::vector<std::string>& names, uint32_t& error)
{
    names.clear();
    if (!exists(name, error)) return false;
    const QJsonObject services = load(m_file);
    for (const QJsonValue& v : services.value(QString::fromStdString(name)).toObject().value(QStringLiteral("dependents")).toArray()) {
        QJsonObject dep = services.value(v.toString()).toObject();
        // Settles a copy that is not saved; the change reaches the file when the dependant itself
        // is next queried, started or stopped.
        settle(dep, m_now);
        // Pending services count as active, since anything but state 1 is listed.
        if (dep.value(QStringLiteral("state")).toInt() != 1) names.push_back(v.toString().toStdString());
    }
    return true;
}
