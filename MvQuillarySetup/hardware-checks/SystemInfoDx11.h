#pragma once

#include "hardware-checks/ASystemInfo.h"
#include "hardware-checks/AdapterInfoDx11.h"

namespace Tessor::HWComp {

// The machine as Direct3D 11 sees it (API level 2).
class SystemInfoDx11 : public ASystemInfo {
public:
    SystemInfoDx11() : ASystemInfo(2) {}
    ~SystemInfoDx11() override { m_adapter.release(); }

protected:
    AAdapterInfo& embeddedAdapter() override { return m_adapter; }
    AdapterInfoDx11 m_adapter;
};

}  // namespace Tessor::HWComp
