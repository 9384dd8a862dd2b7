#pragma once

#include "ZEL2DATA.h"

#include <list>
#include <string>

// What the UI's usage reports need about the machine and the user. One
// instance a process (initialize / instance / uninitialize), UI thread only.
class CSkerrowAnalytics {
public:
    static void initialize();
    static CSkerrowAnalytics* instance();
    static void uninitialize();

    // The analytics library's user id "A_B_C" (split at its first and last
    // underscore) as "B&C&A"; read from the library once (started and
    // stopped around the read) and then cached. Always true.
    bool getTallyxUserId(std::wstring& id);
    // The name of the running system: os-release's PRETTY_NAME, else its
    // NAME and VERSION_ID, else "Unrecognized Operation System".
    void getOSVersion(std::wstring& name) const;
    // The Windows names of a reported version ("10.0" gives "Windows 10",
    // an unknown one "Unrecognized Operation System").
    static std::wstring windowsVersionName(int major, int minor);
    // Root, or a member (also without elevation) of an administrators' group
    // (sudo, wheel, admin).
    bool isUserAdmin() const;
    // Empties list, then appends every application and component registered
    // under HKLM "Software\Melverin\Zel2" and then
    // "Software\Wow6432Node\Melverin\Zel2" whose product line is not empty.
    void getInstalledProductsZel2Data(std::list<ZEL2DATA>& list) const;

    // The reordering of getTallyxUserId.
    static std::wstring reorderUserId(const std::wstring& id);

private:
    CSkerrowAnalytics() = default;
    std::wstring m_userId;
};
