#include "UpdaterConfig.h"

#include "ProtectedString.h"
#include "dataprotection/DataProtection.h"
#include "profileini/ProfileIni.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <climits>

#ifndef QUILLARY_UPDATER_FEED_URL
#define QUILLARY_UPDATER_FEED_URL "https://updates.melverin.com/utility/skerrow/update.xml"
#endif

const char* const UpdaterConfig::BuiltInFeedUrl = QUILLARY_UPDATER_FEED_URL;

namespace {

const int kValueChars = 260;
const int kCredentialChars = 5000;

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

QByteArray decodeBase64(const std::string& text) {
    QByteArray bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = base64Value(c);
        if (value < 0) break;  // "=" or anything outside the alphabet
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.append(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return bytes;
}

}  // namespace

long atolLike(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value > (LONG_MAX - digit) / 10) return negative ? LONG_MIN : LONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

UpdaterConfig::UpdaterConfig(std::string iniPath) : m_iniPath(std::move(iniPath)) {}

std::string UpdaterConfig::defaultIniPath() {
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return (QFileInfo(program).absolutePath() + QStringLiteral("/update.ini")).toStdString();
}

bool UpdaterConfig::iniExists() const { return QFileInfo(QString::fromStdString(m_iniPath)).isFile(); }

std::string UpdaterConfig::readUpdateIniValue(const std::string& section, const std::string& key,
                                              const std::string& defaultValue, int bufferChars) const {
    if (!iniExists()) return defaultValue;
    return ProfileIni::getString(QString::fromStdString(m_iniPath), QString::fromStdString(section),
                                 QString::fromStdString(key), QString::fromStdString(defaultValue), bufferChars)
        .toStdString();
}

bool UpdaterConfig::isCheckForUpdatesEnabled() const {
    if (!iniExists()) return true;
    return readUpdateIniValue("Update", "check_for_updates", "") == "1";
}

std::string UpdaterConfig::getFeedUrl() const {
    if (!iniExists()) return BuiltInFeedUrl;
    return readUpdateIniValue("Update", "url", "");
}

long UpdaterConfig::readNumber(const std::string& key, const char* defaultValue) const {
    return atolLike(readUpdateIniValue("Update", key, defaultValue));
}

TransferOptions UpdaterConfig::feedTransferOptions() const {
    TransferOptions options;
    options.lowSpeedLimit = readNumber("low_speed_limit", "1024");
    options.lowSpeedTime = readNumber("low_speed_time", "900");
    options.timeout = readNumber("download_time", "18000");
    options.maxBytes = maxFeedBytes();
    return options;
}

long long UpdaterConfig::maxFeedBytes() const {
    const long bytes = readNumber("max_feed_size", "0");
    return bytes > 0 ? bytes : DefaultMaxFeedBytes;
}

long long UpdaterConfig::maxInstallerBytes() const {
    const long bytes = readNumber("max_installer_size", "0");
    return bytes > 0 ? bytes : DefaultMaxInstallerBytes;
}

// A wait is never unbounded: 0 or less takes the default.
long UpdaterConfig::serviceIdleTimeoutSeconds() const {
    const long seconds = readNumber("service_idle_timeout", "86400");
    return seconds > 0 ? seconds : 86400;
}

long UpdaterConfig::installerTimeoutSeconds() const {
    const long seconds = readNumber("installer_timeout", "7200");
    return seconds > 0 ? seconds : 7200;
}

std::string UpdaterConfig::unprotect(const std::string& base64) {
    QByteArray plain;
    if (!ProtectedString::openBlob(decodeBase64(base64), DataProtection::Scope::CurrentUser, plain, nullptr))
        return std::string();
    return plain.toStdString();
}

std::vector<ProxyEntry> UpdaterConfig::readProxyList() const {
    std::vector<ProxyEntry> entries;
    // 1.
    if (!iniExists()) return entries;
    for (int n = 1;; ++n) {
        // 2.
        const std::string user = "User" + std::to_string(n);
        if (readUpdateIniValue("Proxy", user, "", kValueChars).empty()) break;
        // 3.
        ProxyEntry entry;
        entry.type = readUpdateIniValue("Proxy", user + ".ProxyType", "", kValueChars);
        entry.hostName = readUpdateIniValue("Proxy", user + ".ProxyHostname", "", kValueChars);
        entry.port = readUpdateIniValue("Proxy", user + ".ProxyPortnumber", "", kValueChars);
        // 4.
        const std::string name = readUpdateIniValue("Proxy", user + ".ProxyUsername", "", kCredentialChars);
        if (!name.empty()) entry.userName = unprotect(name);
        const std::string password = readUpdateIniValue("Proxy", user + ".ProxyPassword", "", kCredentialChars);
        if (!password.empty()) entry.password = unprotect(password);
        // 5.
        entries.push_back(entry);
    }
    return entries;
}
