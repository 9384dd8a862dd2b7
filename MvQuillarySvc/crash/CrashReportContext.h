#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// The crash-report context of the process (one, FWXWrapper::context): to
// whom a crash report goes and in which language, the service version whose
// session counters this process keeps, and whether it crashed. Used on the
// service's main thread. Destroyed at process exit; when the process did not
// crash and a version is set, that counts one clean close.
//
// Session counters: REG_DWORD values under HKLM (64-bit view)
// "Software\Melverin\Melverin Trellium\FWX\<version>". A missing key or
// value reads 0; with an empty version nothing is read (0) or written.
class CrashReportContext {
public:
    static const QString kSessionStartCount;      // "SessionStartCount_QMX": each service start
    static const QString kCrashCount;             // "CrashCount_QMX": each crash
    static const QString kSessionCleanCloseCount; // "SessionCleanCloseCount_QMX": each exit without a crash
    static const QString kDefaultLocale;          // "en-US"

    CrashReportContext() = default;
    ~CrashReportContext();
    CrashReportContext(const CrashReportContext&) = delete;
    CrashReportContext& operator=(const CrashReportContext&) = delete;

    // The userId and locale of the latest successful registration; the
    // locale in its "-" form. An empty locale keeps the one there was.
    void setRegistration(const QString& userId, const QString& locale);
    // A logged-on user whose UI client is registered and who accepted the
    // privacy policy (found at install).
    void setConsentUser(const QString& user);
    // The service version whose counters this process keeps.
    void setVersion(const QString& version);
    // Called after each change above (the crash handler's plan follows the context).
    void setChangeHandler(std::function<void()> handler);

    QString userId() const { return m_userId; }
    QString consentUser() const { return m_consentUser; }
    QString locale() const { return m_locale; }
    QString version() const { return m_version; }
    // Who a report goes to: userId, or consentUser when userId is empty.
    QString reportUser() const { return m_userId.isEmpty() ? m_consentUser : m_userId; }
    // True once the process has met a fatal signal.
    bool crashed() const;

    static QString counterKey(const QString& version);
    static uint32_t readCounter(const QString& version, const QString& name);
    // Reads, adds 1 and writes (creating the key); returns the new value (0
    // and nothing written when version is empty). Two processes counting at
    // the same moment may lose one count.
    static uint32_t incrementCounter(const QString& version, const QString& name);

private:
    void changed();

    QString m_userId;
    QString m_consentUser;
    QString m_locale = kDefaultLocale;
    QString m_version;
    std::function<void()> m_onChanged;
};
