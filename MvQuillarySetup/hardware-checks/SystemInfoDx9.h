#pragma once

#include "hardware-checks/ASystemInfo.h"
#include "hardware-checks/AdapterInfoDx9.h"

namespace Tessor::HWComp {

// The machine as Direct3D 9 sees it (API level 0).
class SystemInfoDx9 : public ASystemInfo {
public:
    SystemInfoDx9() : ASystemInfo(0) {}
    ~SystemInfoDx9() override { m_adapter.release(); }

protected:
    AAdapterInfo& embeddedAdapter() override { return m_adapter; }
    AdapterInfoDx9 m_adapter;
};

}  // namespace Tessor::HWComp
