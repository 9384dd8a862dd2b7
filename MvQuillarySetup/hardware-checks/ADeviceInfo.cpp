#include "hardware-checks/ADeviceInfo.h"

#include "devices/GraphicsDeviceTable.h"
#include "hardware-checks/HwSharedState.h"
#include "hardware-checks/DeviceSupport.h"

#include <QStringList>

namespace Tessor::HWComp {

bool ADeviceInfo::isReady() const { return m_ready && HwSharedState::instance().held(); }

void ADeviceInfo::release()
{
    m_ready = false;
    m_deviceType = 0;
    m_adapterIndex = 0;
    m_caps = DeviceCaps();
    m_level = 5;
}

bool ADeviceInfo::hasUses(int index, const char* const* uses, int count) const
{
    const GraphicsApiDevice* v = view();
    if (!v || !FormatTable::isMapped(api(), index) || index <= 0 || index >= FormatTable::kEnd) return false;
    const auto it = v->formats.constFind(QString::fromLatin1(FormatTable::name(index)));
    if (it == v->formats.constEnd()) return false;
    for (int i = 0; i < count; ++i)
        if (!it->uses.contains(QLatin1String(uses[i]))) return false;
    return true;
}

int ADeviceInfo::qualityLevels(int index, uint32_t sampleCount) const
{
    const GraphicsApiDevice* v = view();
    if (!v || index <= 0 || index >= FormatTable::kEnd) return 0;
    const auto it = v->formats.constFind(QString::fromLatin1(FormatTable::name(index)));
    if (it == v->formats.constEnd()) return 0;
    return it->qualityLevels.value(int(sampleCount), 0);
}

void ADeviceInfo::probeAndRate()
{
    for (int f = 0; f < 6; ++f)
        for (int u = 0; u < 4; ++u) m_caps.floatFormats[f][u] = supportsFormat(kFloatFormatIndexes[f], kFloatFormatUsages[u], 1, 0);
    m_level = rateCaps(m_caps);
}

}  // namespace Tessor::HWComp
