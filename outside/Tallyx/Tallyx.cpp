/*
 * Writes waypoints as JSON lines to a local file. Initialize reads the configuration into one
 * shared Library object and records the start waypoint; from then on each accepted call goes
 * through record, which writes the line and frees the waypoint, until Uninitialize stops it. While
 * the library is stopped, waypoints handed over are freed without a line. The shared state has no
 * lock.
 */
#include "Tallyx.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <string>

namespace {

struct Library {
    bool initialized = false;
    QString recordPath;
    std::wstring userId = L"tallyx-user";
};
// Created on first use and kept for the life of the program, so the user id can be read even
// before Initialize.
Library& library() {
    static Library lib;
    return lib;
}

QString fromWide(const std::wstring& s) { return QString::fromStdWString(s); }

// Copies names and values into JSON in the order they were added, so the result no longer depends
// on the waypoint.
QJsonObject toJson(const CMLWaypoint* waypoint) {
    QJsonArray states;
    for (const CMLState* s : waypoint->States()) {
        QJsonArray attributes;
        for (const CMLAttribute* a : s->Attributes())
            attributes.append(QJsonObject{{"name", fromWide(a->Name())}, {"value", fromWide(a->Value())}});
        states.append(QJsonObject{{"name", fromWide(s->Name())}, {"attributes", attributes}});
    }
    return {{"name", fromWide(waypoint->Name())}, {"states", states}};
}

// Appends one record line and frees the waypoint (which the library owns now).
void record(const char* call, CMLWaypoint* waypoint) {
    QJsonObject line{{"call", QLatin1String(call)}};
    // Without a waypoint the line holds just the call name.
    if (waypoint) line.insert("waypoint", toJson(waypoint));
    QFile file(library().recordPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
    // Freed even when the file could not be opened; in that case the line is lost.
    if (waypoint) waypoint->Release();
}

// Reads the configuration; false when it is missing, unreadable or disabled.
bool readConfiguration(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    Library& lib = library();
    // Defaults are set again on each read, so values from an earlier configuration do not linger.
    // Both fields are written directly to the shared state, so they change even if the read then
    // fails.
    lib.recordPath = QFileInfo(path).absolutePath() + QStringLiteral("/TallyxRecord.jsonl");
    lib.userId = L"tallyx-user";
    std::vector<std::wstring> failing;
    bool enabled = true;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("Record")) lib.recordPath = xml.readElementText();
        else if (name == QLatin1String("UserId")) lib.userId = xml.readElementText().toStdWString();
        else if (name == QLatin1String("FailCreate")) failing.push_back(xml.readElementText().toStdWString());
        else if (name == QLatin1String("Disabled")) enabled = false;
    }
    if (xml.hasError()) return false;
    // Replaces the earlier list, also when the configuration is disabled; malformed XML returns
    // before this and leaves the old list in force.
    TallyxFailures::set(failing);
    return enabled;
}

}  // namespace

bool CTallyx::Initialize(CMLWaypoint* start, const wchar_t* configPath, const wchar_t*, int, int, int64_t, int64_t,
                         const wchar_t*, const wchar_t*, bool) {
    // Cleared first, so a failed second Initialize leaves a running library stopped.
    library().initialized = false;
    if (!start || !configPath || !readConfiguration(QString::fromWCharArray(configPath))) return false;
    library().initialized = true;
    record("Initialize", start);
    return true;
}

bool CTallyx::IsTallyxInitialized() { return library().initialized; }

void CTallyx::Uninitialize(CMLWaypoint* shutdown, int) {
    if (!library().initialized) {
        if (shutdown) shutdown->Release();
        return;
    }
    // Must come before the flag is cleared only in the sense of the record order; record itself
    // does not check the flag.
    record("Uninitialize", shutdown);
    library().initialized = false;
}

void CTallyx::WaypointReached(CMLWaypoint* waypoint) {
    if (!waypoint) return;
    if (!library().initialized) {
        waypoint->Release();
        return;
    }
    record("WaypointReached", waypoint);
}

// Unlike WaypointReached, a null crash still leaves a line while the library is started, and the
// library stays started afterwards.
void CTallyx::OnCrash(CMLWaypoint* crash, int, int64_t, int64_t) {
    if (!library().initialized) {
        if (crash) crash->Release();
        return;
    }
    record("OnCrash", crash);
}

const wchar_t* CTallyx::GetTallyxUserId() { return library().userId.c_str(); }
