/*
 * Records a setup run as Tallyx waypoints with states and attributes, and notes some of the calls
 * in a ZorpLog. InitML starts a fresh recording. Single events are sent at once, while setup and
 * product data gather on cached waypoints until ShutdownML commits them. All of it shares the
 * Recorder behind recorder(), whose running flag turns the recording calls into no-ops before a
 * successful InitML and after ShutdownML. An object that could not be attached to its parent is
 * released here, and a waypoint passed to WaypointReached is not touched again.
 */
#include "ZorpUtil.h"

#include "Tallyx.h"
#include "ZorpLog.h"
#include "roots/KnownFolders.h"

#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Attributes = std::vector<std::pair<std::wstring, std::wstring>>;

// Process-wide state of the recorder (one set per process, no lock).
struct Recorder {
    // Set by InitML once Tallyx reports itself initialized and cleared by ShutdownML. The
    // recording functions test it before they create anything.
    bool running = false;
    ZorpLog log;
    // Null until createSetupWaypoint() succeeds and again after the commit or release, so it also
    // tells whether there is anything to commit.
    CMLWaypoint* setupWaypoint = nullptr;
    CMLState* setupState = nullptr;  // owned by setupWaypoint
    // Keyed by productKey(). Each waypoint stays here until ShutdownML commits it or
    // releaseCachedWaypoints() drops it.
    std::map<std::wstring, CMLWaypoint*> products;
};
Recorder& recorder() {
    static Recorder r;
    return r;
}

// Constructing a std::wstring from a null pointer is undefined, so null arguments from callers
// become empty text here.
std::wstring text(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }
QString q(const wchar_t* s) { return QString::fromStdWString(text(s)); }
std::wstring number(int64_t n) { return std::to_wstring(n); }

void log(const QStringList& arguments) { recorder().log.write(arguments); }

// Makes a state with the attributes in order; null (nothing left over) when a creation fails.
CMLState* makeState(const wchar_t* name, const Attributes& attributes) {
    CMLState* state = CMLState::Create(name);
    if (!state) return nullptr;
    for (const auto& [attributeName, value] : attributes) {
        CMLAttribute* attribute = CMLAttribute::Create(attributeName.c_str(), value.c_str());
        // An attribute belongs to the state once it has been added, so releasing the state covers
        // the earlier ones. Only the one that was refused needs a release of its own.
        if (!attribute || !state->AddAttribute(attribute)) {
            if (attribute) attribute->Release();
            state->Release();
            return nullptr;
        }
    }
    return state;
}

// One event: a waypoint, optionally with one state, reached at once.
void recordEvent(const wchar_t* waypointName, const wchar_t* stateName, const Attributes& attributes) {
    CMLWaypoint* waypoint = CMLWaypoint::Create(waypointName);
    if (!waypoint) return;
    if (stateName) {
        CMLState* state = makeState(stateName, attributes);
        if (!state || !waypoint->AddState(state)) {
            if (state) state->Release();
            waypoint->Release();
            return;
        }
    }
    CTallyx::WaypointReached(waypoint);
}

// Drops the gathered data without committing it. The setup state goes with its waypoint, so its
// pointer is only cleared and must not be released as well.
void releaseCachedWaypoints() {
    Recorder& r = recorder();
    for (auto& entry : r.products) entry.second->Release();
    r.products.clear();
    if (r.setupWaypoint) r.setupWaypoint->Release();
    r.setupWaypoint = nullptr;
    r.setupState = nullptr;
}

bool createSetupWaypoint() {
    Recorder& r = recorder();
    if (r.setupWaypoint) return true;
    CMLWaypoint* waypoint = CMLWaypoint::Create(L"wp.setup");
    CMLState* state = CMLState::Create(L"s.setup");
    // On failure the two objects are not joined, so each one that exists is released separately.
    // The recorder's fields are set only after full success and so never hold half a pair.
    if (!waypoint || !state || !waypoint->AddState(state)) {
        if (state) state->Release();
        if (waypoint) waypoint->Release();
        return false;
    }
    r.setupWaypoint = waypoint;
    r.setupState = state;
    return true;
}

// Product names share a waypoint when they differ only in the case of A to Z.
std::wstring productKey(const wchar_t* product) {
    std::wstring key = text(product);
    // Only A to Z change, which keeps the key independent of the locale: "My APP 2" becomes "my
    // app 2", while an accented capital stays as it is.
    for (wchar_t& c : key)
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
    return key;
}

// Finds the product's cached waypoint or creates it with its first state, s.productlist. The name
// recorded there is the lower-case key, not the caller's spelling. The running flag is not tested
// here, so callers do that first.
CMLWaypoint* productWaypoint(const wchar_t* product) {
    const std::wstring key = productKey(product);
    auto found = recorder().products.find(key);
    if (found != recorder().products.end()) return found->second;
    CMLWaypoint* waypoint = CMLWaypoint::Create(L"wp.product");
    if (!waypoint) return nullptr;
    CMLState* state = makeState(L"s.productlist", {{L"a.product.name", key}});
    if (!state || !waypoint->AddState(state)) {
        if (state) state->Release();
        waypoint->Release();
        return nullptr;
    }
    recorder().products.emplace(key, waypoint);
    return waypoint;
}

// A new state with attributes on the product's waypoint.
bool addProductState(const wchar_t* product, const wchar_t* stateName, const Attributes& attributes) {
    if (!recorder().running) return false;
    CMLWaypoint* waypoint = productWaypoint(product);
    if (!waypoint) return false;
    CMLState* state = makeState(stateName, attributes);
    if (!state || !waypoint->AddState(state)) {
        if (state) state->Release();
        return false;
    }
    return true;
}

bool addAttribute(CMLState* state, const std::wstring& name, const std::wstring& value) {
    CMLAttribute* attribute = CMLAttribute::Create(name.c_str(), value.c_str());
    // A null state is allowed and gives false: the setup state is null when its waypoint could not
    // be made. The attribute already exists by then and has to be released.
    if (!state || !attribute || !state->AddAttribute(attribute)) {
        if (attribute) attribute->Release();
        return false;
    }
    return true;
}

void downloadEvent(const char* call, const wchar_t* stateName, const wchar_t* url) {
    if (!recorder().running) return;
    // Masking concerns the log only; the event below carries the URL as passed.
    log({QLatin1String(call), ZorpLog::maskedUrl(q(url))});
    recordEvent(L"wp.download", stateName, {{L"a.state.name", stateName}, {L"a.download.url", text(url)}});
}

// Sends a separate wp.product waypoint at once and leaves the cached one of the same product
// alone. Extra attributes follow the two common ones, and the product name keeps the caller's
// spelling.
void installEvent(const char* call, const wchar_t* stateName, const wchar_t* product, const Attributes& extra = {}) {
    if (!recorder().running) return;
    log({QLatin1String(call), q(product)});
    Attributes attributes{{L"a.state.name", stateName}, {L"a.product.name", text(product)}};
    attributes.insert(attributes.end(), extra.begin(), extra.end());
    recordEvent(L"wp.product", stateName, attributes);
}

}  // namespace

bool ZorpUtil::InitML(bool logToFile) {
    Recorder& r = recorder();
    // A repeated InitML starts over: the old log is closed and data not yet committed is released,
    // not sent.
    r.running = false;
    r.log.close();
    releaseCachedWaypoints();
    // The result is ignored on purpose of control flow: recording goes on without a log, since
    // writes to a closed log do nothing.
    if (logToFile) r.log.open();
    log({QStringLiteral("InitML")});
    CMLWaypoint* start = CMLWaypoint::Create(L"COMMON.STARTUP");
    if (!start) {
        r.log.close();
        return false;
    }
    const std::wstring config = (KnownFolders::applicationFolder() + QStringLiteral("/Zel/zelconfig.xml")).toStdWString();
    const bool taken = CTallyx::Initialize(start, config.c_str(), L"", 0, 0, 0, 0, L"", nullptr, true);
    // Success is judged by Tallyx's own state and not by the return value of Initialize, which
    // serves on the failure path to tell whether the start waypoint is still ours to release.
    r.running = CTallyx::IsTallyxInitialized();
    if (r.running) {
        // running must already be true here, because AddAttributeToSetup refuses otherwise. A
        // setup waypoint that cannot be made does not make InitML fail.
        if (createSetupWaypoint()) AddAttributeToSetup(L"a.setup", L"0");
        return true;
    }
    log({QStringLiteral("Fail to initialize Tallyx")});
    if (!taken) start->Release();
    r.log.close();
    return false;
}

bool ZorpUtil::ShutdownML() {
    Recorder& r = recorder();
    // Nothing to shut down counts as success, so a second call, for instance after OnCrash, is
    // harmless.
    if (!r.running) return true;
    log({QStringLiteral("ShutdownML")});
    log({QStringLiteral("CommitSetupWaypoint")});
    // The gathered waypoints have to be committed before Uninitialize below. Their pointers are
    // cleared and not released, because WaypointReached has taken them over.
    if (r.setupWaypoint) CTallyx::WaypointReached(r.setupWaypoint);
    r.setupWaypoint = nullptr;
    r.setupState = nullptr;
    for (auto& entry : r.products) CTallyx::WaypointReached(entry.second);
    r.products.clear();
    log({QStringLiteral("CommitProducts()")});
    CTallyx::Uninitialize(CMLWaypoint::Create(L"COMMON.SHUTDOWN"), 0);
    r.log.close();
    r.running = false;
    return true;
}

// Reports the crash first and then runs the normal shutdown, so the setup and product data
// gathered so far are still committed.
void ZorpUtil::OnCrash() {
    if (!recorder().running) return;
    log({QStringLiteral("OnCrash")});
    CTallyx::OnCrash(CMLWaypoint::Create(L"COMMON.CRASH"), 0, 0, 0);
    ShutdownML();
}

const wchar_t* ZorpUtil::GetTallyxUserId() {
    // Starts a recording without a log file when Tallyx is not yet initialized, so asking for the
    // id can have the side effect of a full InitML.
    if (!CTallyx::IsTallyxInitialized()) InitML(false);
    return CTallyx::GetTallyxUserId();
}

void ZorpUtil::wpSetupPhase(eSetupPhase phase, bool begin) {
    static const wchar_t* const names[3][2] = {
        {L"wp.setup.initialization.end", L"wp.setup.initialization.begin"},
        {L"wp.setup.configuration.end", L"wp.setup.configuration.begin"},
        {L"wp.setup.installation.end", L"wp.setup.installation.begin"}};
    // The range test protects the table lookup. The table needs the phases to count from 0 in its
    // row order, with the end name in column 0 and the begin name in column 1: the second row with
    // begin true gives "wp.setup.configuration.begin".
    if (!recorder().running || phase < initialization || phase > installation) return;
    recordEvent(names[phase][begin ? 1 : 0], nullptr, {});
}

void ZorpUtil::wpDownloadSP() {
    if (!recorder().running) return;
    log({QStringLiteral("wpDownloadSP")});
    recordEvent(L"wp.downloadsp", nullptr, {});
}

void ZorpUtil::wpWarning(const wchar_t* message) {
    if (!recorder().running) return;
    log({QStringLiteral("wpWarning"), q(message)});
    recordEvent(L"wp.warning", L"s.warning", {{L"a.warning.message", text(message)}});
}

// Does not go through downloadEvent() because its attributes are in the other order, URL first and
// state name second.
void ZorpUtil::DownloadBegin(const wchar_t* url) {
    if (!recorder().running) return;
    log({QStringLiteral("DownloadBegin"), ZorpLog::maskedUrl(q(url))});
    recordEvent(L"wp.download", L"s.download.begin", {{L"a.download.url", text(url)}, {L"a.state.name", L"s.download.begin"}});
}

void ZorpUtil::DownloadPause(const wchar_t* url) { downloadEvent("DownloadPause", L"s.download.pause", url); }
void ZorpUtil::DownloadResume(const wchar_t* url) { downloadEvent("DownloadResume", L"s.download.resume", url); }
void ZorpUtil::DownloadEnd(const wchar_t* url) { downloadEvent("DownloadEnd", L"s.download.end", url); }
void ZorpUtil::DownloadCancel(const wchar_t* url) { downloadEvent("DownloadCancel", L"s.download.cancel", url); }

void ZorpUtil::DownloadError(const wchar_t* url, const wchar_t* message, uint32_t code) {
    if (!recorder().running) return;
    log({QStringLiteral("DownloadError"), ZorpLog::maskedUrl(q(url)), q(message)});
    // The code is recorded as a signed number, so values with the top bit set turn negative:
    // 0x80070005 is written as "-2147024891".
    recordEvent(L"wp.download", L"s.download.error",
                {{L"a.state.name", L"s.download.error"}, {L"a.download.url", text(url)},
                 {L"a.download.errmsg", text(message)}, {L"a.download.errcode", number(int32_t(code))}});
}

// Uses the same waypoint and state as DownloadError; the events differ in their last attribute,
// a.download.eventid in place of a.download.errcode.
void ZorpUtil::DownloadFailEvent(const wchar_t* url, const wchar_t* message, uint32_t eventId) {
    if (!recorder().running) return;
    log({QStringLiteral("DownloadError"), ZorpLog::maskedUrl(q(url)), q(message)});
    recordEvent(L"wp.download", L"s.download.error",
                {{L"a.state.name", L"s.download.error"}, {L"a.download.url", text(url)},
                 {L"a.download.errmsg", text(message)}, {L"a.download.eventid", number(int32_t(eventId))}});
}

void ZorpUtil::InstallBegin(const wchar_t* product) { installEvent("InstallBegin", L"s.install.begin", product); }
void ZorpUtil::InstallEnd(const wchar_t* product) { installEvent("InstallEnd", L"s.install.end", product); }
void ZorpUtil::InstallCancel(const wchar_t* product) { installEvent("InstallCancel", L"s.install.cancel", product); }
void ZorpUtil::InstallError(const wchar_t* product, const wchar_t* message) {
    installEvent("InstallError", L"s.install.error", product, {{L"a.install.errmsg", text(message)}});
}

bool ZorpUtil::AddAttributeToSetup(const wchar_t* name, const wchar_t* value) {
    if (!recorder().running) return false;
    // Logged before the attribute is added, so the line appears even when adding fails and false
    // is returned.
    log({QStringLiteral("SETUP"), q(name), q(value)});
    return addAttribute(recorder().setupState, text(name), text(value));
}

bool ZorpUtil::AddAttributeToSetup(const wchar_t* name, int32_t value) {
    // The temporary string lives until the call has returned, so the pointer stays valid for its
    // whole duration.
    return AddAttributeToSetup(name, number(value).c_str());
}

bool ZorpUtil::AddConfiguredProperty(const wchar_t* product, const wchar_t* name, const wchar_t* value) {
    return addProductState(product, L"s.product.configured",
                           {{L"a.product.configured.name", text(name)}, {L"a.product.configured.value", text(value)}});
}

bool ZorpUtil::AddConfiguredProperty(const wchar_t* product, const wchar_t* name, int32_t value) {
    return AddConfiguredProperty(product, name, number(value).c_str());
}

bool ZorpUtil::AddContent(const wchar_t* product, const wchar_t* contentName, const wchar_t* contentPath) {
    return addProductState(product, L"s.product.content",
                           {{L"a.product.contentname", text(contentName)}, {L"a.product.contentpath", text(contentPath)}});
}

bool ZorpUtil::AddCustom(const wchar_t* product, const wchar_t* name, const wchar_t* value) {
    return addProductState(product, L"s.product.other",
                           {{L"a.product.other.name", text(name)}, {L"a.product.other.value", text(value)}});
}

bool ZorpUtil::AddFeature(const wchar_t* product, const wchar_t* feature, int32_t action) {
    return addProductState(product, L"s.product.feature",
                           {{L"a.product.featurename", text(feature)}, {L"a.product.featureaction", number(action)}});
}

bool ZorpUtil::AddLang(const wchar_t* product, const wchar_t* language, int32_t downloaded) {
    return addProductState(product, L"s.product.language",
                           {{L"a.product.language", text(language)}, {L"a.product.islanguagedownloaded", number(downloaded)}});
}

// Adds to the product's existing s.productlist state, beside a.product.name, where the other
// product calls append a state of their own. A first call for a product creates its waypoint.
bool ZorpUtil::AddNRData(const wchar_t* product, const wchar_t* name, const wchar_t* value) {
    if (!recorder().running) return false;
    log({QStringLiteral("PRODUCTNRDATA"), q(product), q(name), q(value)});
    CMLWaypoint* waypoint = productWaypoint(product);
    return waypoint && addAttribute(waypoint->GetState(L"s.productlist"), text(name), text(value));
}

bool ZorpUtil::AddNRData(const wchar_t* product, const wchar_t* name, int32_t value) {
    return AddNRData(product, name, number(value).c_str());
}
