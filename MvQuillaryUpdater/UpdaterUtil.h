#pragma once

#include <string>

// Versions: the installed suite's, the feed's and the downloaded installer's.
class UpdaterUtil {
public:
    static const char* const ProductKey;  // "SOFTWARE\Melverin\Melverin Quillary"

    // The string value "Version" of HKLM\SOFTWARE\Melverin\Melverin Quillary
    // in the 32-bit view; empty when the key or value is missing, empty, or
    // longer than 259 characters (such a value is refused, never cut).
    static std::string getInstalledVersion();
    // True when both texts have exactly four dot-separated fields and the
    // server's is greater, field by field compared as C atoi numbers. Logs
    // "Compare Version: <server> To: <installed>".
    static bool isServerVersionHigher(const std::string& serverVersion, const std::string& installedVersion);
    // -1, 0 or 1 as a is lower than, equal to or higher than b, field by
    // field as above; -1 as well when either does not have four fields.
    static int compareVersions(const std::string& a, const std::string& b);
    // The file version of the installer at path as "%d.%d.%d.%d"; empty (and
    // a log line) when the file is missing or carries no version.
    static std::string getDownloadedVersion(const std::string& path);
};
