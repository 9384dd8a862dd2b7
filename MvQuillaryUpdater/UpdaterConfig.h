#pragma once

#include "ProxyEntry.h"
#include "TransferOptions.h"

#include <string>
#include <vector>

// The updater's settings: "update.ini" beside the running program (the
// service's copy, with the logged-on users' proxies in section Proxy), read
// the way the profile functions read it: values cut at 259 characters, the
// two credential keys at 4999.
//
// Keys of section Update: check_for_updates (the feed is fetched only when it
// is exactly "1", or when the file does not exist), url (the feed address;
// the built-in one without a file), low_speed_limit, low_speed_time and
// download_time (the feed download's limits, defaults 1024, 900, 18000), and
// the bounds of the hand-off: service_idle_timeout (seconds the updater waits
// for the service to let the installer run, default 86400) and
// installer_timeout (seconds it waits for the installer, default 7200), and
// the bounds of the downloads: max_feed_size (bytes of the feed document and
// of the installer's signature, default 1048576) and max_installer_size
// (bytes of the installer, default 1073741824); a bound of 0 or less takes
// its default.
class UpdaterConfig {
public:
    // The built-in feed address, used when "update.ini" does not exist.
    static const char* const BuiltInFeedUrl;
    static constexpr long long DefaultMaxFeedBytes = 1048576;
    static constexpr long long DefaultMaxInstallerBytes = 1073741824;

    // iniPath: the file to read (default: "update.ini" beside the program).
    explicit UpdaterConfig(std::string iniPath = defaultIniPath());
    static std::string defaultIniPath();

    bool iniExists() const;
    bool isCheckForUpdatesEnabled() const;
    std::string getFeedUrl() const;
    // The value, or defaultValue when the file, section or key is missing.
    std::string readUpdateIniValue(const std::string& section, const std::string& key,
                                   const std::string& defaultValue, int bufferChars = 260) const;
    // The feed download's limits (maxBytes: maxFeedBytes()).
    TransferOptions feedTransferOptions() const;
    long long maxFeedBytes() const;
    long long maxInstallerBytes() const;
    // The proxy entries User1, User2, ... up to the first empty one; none
    // without the file. Credentials that cannot be unprotected are empty.
    std::vector<ProxyEntry> readProxyList() const;
    long serviceIdleTimeoutSeconds() const;
    long installerTimeoutSeconds() const;

    // A protected string of the service (Base64 of the data-protection
    // output, entropy of the suite setting Security/ProtectionEntropy): the
    // clear text, empty when it cannot be opened. Base64 decoding stops at
    // the first "=" or character outside the alphabet.
    static std::string unprotect(const std::string& base64);

private:
    long readNumber(const std::string& key, const char* defaultValue) const;

    std::string m_iniPath;
};

// What the C atol makes of text: leading blanks, a sign, leading digits; 0
// when there are none. Never overflows (saturates).
long atolLike(const std::string& text);
