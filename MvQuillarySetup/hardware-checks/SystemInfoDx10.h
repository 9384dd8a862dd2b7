#pragma once

#include "hardware-checks/ASystemInfo.h"
#include "hardware-checks/AdapterInfoDx10.h"

namespace Tessor::HWComp {

// The machine as Direct3D 10 sees it (API level 1).
class SystemInfoDx10 : public ASystemInfo {
public:
    SystemInfoDx10() : ASystemInfo(1) {}
    ~SystemInfoDx10() override { m_adapter.release(); }

protected:
    AAdapterInfo& embeddedAdapter() override { return m_adapter; }
    AdapterInfoDx10 m_adapter;
};

}  // namespace Tessor::HWComp
