/*
 * Maps a Windows version to a one-bit identifier and hands out adapters through the single adapter
 * object that the derived class embeds. The identifier is worked out once, in the constructor,
 * which leaves r2 at false, so 0x400 comes only from a direct call to osIdentifier.
 */
#include "hardware-checks/ASystemInfo.h"

#include "hardware-checks/HwSharedState.h"
#include "prereq/WindowsVersion.h"
#include "util/SystemUtil.h"

namespace Tessor::HWComp {

ASystemInfo::ASystemInfo(int apiLevel)
    : m_osId(osIdentifier(WindowsVersion::running(), SystemUtil::Is64BitOS())), m_apiLevel(apiLevel)
{
}

uint32_t ASystemInfo::osIdentifier(const WindowsVersionInfo& v, bool is64Bit, bool r2)
{
    constexpr uint32_t kUnknown = 0x80000000u;
    switch (v.platformId) {
    case 0: return 0x80;
    case 1:
        if (v.major != 4) return kUnknown;
        return v.minor == 0 ? 0x4 : v.minor == 10 ? 0x8 : v.minor == 90 ? 0x40 : kUnknown;
    case 2:
        if (v.major <= 4) return 0x10;
        if (v.major == 5) {
            if (v.minor == 0) return 0x2;
            if (v.minor == 1) return 0x1;
            // The r2 test comes first and wins over the processor width. A 64-bit system whose
            // productType is not 1 ends at 0x20.
            if (v.minor == 2) return r2 ? 0x400 : (is64Bit && v.productType == 1) ? 0x200 : 0x20;
            return kUnknown;
        }
        if (v.major == 6) {
            if (v.minor == 0) return is64Bit ? 0x800 : 0x100;
            if (v.minor == 1) return is64Bit ? 0x2000 : 0x1000;
            if (v.minor == 2) return is64Bit ? 0x8000 : 0x4000;
        }
        return kUnknown;
    default: return kUnknown;
    }
}

uint32_t ASystemInfo::adapterCount() const { return HwSharedState::instance().adapterCount(); }

AAdapterInfo& ASystemInfo::adapter(uint32_t index)
{
    // Each call refills the same object, so a reference from an earlier call then describes the
    // new adapter.
    AAdapterInfo& a = embeddedAdapter();
    a.init(index);
    return a;
}

}  // namespace Tessor::HWComp
