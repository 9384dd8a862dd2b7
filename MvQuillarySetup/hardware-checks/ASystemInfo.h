#pragma once

#include "hardware-checks/AAdapterInfo.h"

#include <cstdint>

struct WindowsVersionInfo;

namespace Tessor::HWComp {

// One API's view of the machine: the operating-system identifier (one bit
// per Windows release, from the emulated Windows version), the API level
// (0 D3D9, 1 D3D10, 2 D3D11) and the embedded adapter information.
class ASystemInfo {
public:
    explicit ASystemInfo(int apiLevel);
    virtual ~ASystemInfo() = default;
    // The adapters the API sees (0 when the device table is damaged).
    virtual uint32_t adapterCount() const;
    // Reads adapter index into the embedded adapter information.
    virtual AAdapterInfo& adapter(uint32_t index);
    virtual void release() { embeddedAdapter().release(); }

    uint32_t osId() const { return m_osId; }
    int apiLevel() const { return m_apiLevel; }

    // The identifier of a release: 0x80 Win32s; 0x4 / 0x8 / 0x40 Windows 95 /
    // 98 / Me; 0x10 NT 4 and older; 0x2 2000; 0x1 XP; 0x20 Server 2003,
    // 0x200 XP x64 (5.2 workstation on a 64-bit processor), 0x400 Server 2003
    // R2 (r2 set); 6.0, 6.1, 6.2: 0x100, 0x1000, 0x4000 on 32-bit Windows,
    // 0x800, 0x2000, 0x8000 on 64-bit; anything else 0x80000000.
    static uint32_t osIdentifier(const WindowsVersionInfo& v, bool is64Bit, bool r2 = false);

protected:
    virtual AAdapterInfo& embeddedAdapter() = 0;

private:
    uint32_t m_osId;
    int m_apiLevel;
};

}  // namespace Tessor::HWComp
