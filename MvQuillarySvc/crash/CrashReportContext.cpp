/*
 * Holds who a crash report goes to and keeps the per-version session counters in the registry.
 * Each setter stores its value and then runs the change handler, so whatever was derived from the
 * context can be rebuilt at once. The counter functions are static and keep nothing in memory,
 * which lets a separate reporter process use them with just a version string.
 */
#include "CrashReportContext.h"

#include "crashdump/CrashHandler.h"
#include "registry/Registry.h"

const QString CrashReportContext::kSessionStartCount = QStringLiteral("SessionStartCount_QMX");
const QString CrashReportContext::kCrashCount = QStringLiteral("CrashCount_QMX");
const QString CrashReportContext::kSessionCleanCloseCount = QStringLiteral("SessionCleanCloseCount_QMX");
const QString CrashReportContext::kDefaultLocale = QStringLiteral("en-US");

CrashReportContext::~CrashReportContext() {
    // m_version is empty until setVersion() ran, and incrementCounter() writes nothing for an
    // empty version, so a process that never got that far leaves no clean close.
    if (!crashed()) incrementCounter(m_version, kSessionCleanCloseCount);
}

void CrashReportContext::setRegistration(const QString& userId, const QString& locale) {
    m_userId = userId;
    if (!locale.isEmpty()) m_locale = locale;
    changed();
}

void CrashReportContext::setConsentUser(const QString& user) {
    m_consentUser = user;
    changed();
}

void CrashReportContext::setVersion(const QString& version) {
    m_version = version;
    changed();
}

void CrashReportContext::setChangeHandler(std::function<void()> handler) { m_onChanged = std::move(handler); }

bool CrashReportContext::crashed() const { return CrashHandler::hasCrashed(); }

void CrashReportContext::changed() {
    if (m_onChanged) m_onChanged();
}

QString CrashReportContext::counterKey(const QString& version) {
    return QStringLiteral("Software\\Melverin\\Melverin Trellium\\FWX\\") + version;
}

uint32_t CrashReportContext::readCounter(const QString& version, const QString& name) {
    if (version.isEmpty()) return 0;
    quint32 value = 0;
    const Registry registry(Registry::Hive::LocalMachine, Registry::View::Bits64);
    // A failed read of any kind counts as 0, so the first increment under a new version writes 1.
    return registry.readDWord(counterKey(version), name, value) == Registry::Status::Ok ? value : 0;
}

uint32_t CrashReportContext::incrementCounter(const QString& version, const QString& name) {
    if (version.isEmpty()) return 0;
    const uint32_t value = readCounter(version, name) + 1;
    Registry registry(Registry::Hive::LocalMachine, Registry::View::Bits64);
    registry.writeDWord(counterKey(version), name, value);
    return value;
}
