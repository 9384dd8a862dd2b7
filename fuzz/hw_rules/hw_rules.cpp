// The graphics-hardware rule file and the device table, as the hardware
// check reads them: the input up to the first 0x01 byte is the rule file,
// the rest (when there is one) the device table. Every reader of the rules
// runs over each entry, then the whole check over both files.
#include "FuzzInput.h"
#include "devices/GraphicsDeviceTable.h"
#include "hardware-checks/HwSharedState.h"
#include "hardware-checks/RequirementChecker.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Tessor::HWComp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> parts = FuzzInput::split(data, size, '\x01');
    const QByteArray rules = parts.value(0);
    const QByteArray table = parts.size() > 1 ? parts.mid(1).join('\x01') : QByteArray("{\"adapters\":[]}");

    RequirementChecker checker;
    if (checker.loadRulesFromText(rules.toStdString())) {
        const int entries = checker.deviceInfoCount();
        for (int e = 0; e < entries && e < 64; ++e) {
            (void)checker.deviceApi(e);
            (void)checker.deviceType(e);
            (void)checker.deviceLevel(e);
            (void)checker.depthBiasClampRequired(e);
            (void)checker.textureArrayRequired(e);
            for (int f = 0; f < checker.formatInfoCount(e) && f < 64; ++f) (void)checker.formatRequirement(e, f);
            for (int t = 0; t < checker.textureInfoCount(e) && t < 64; ++t) (void)checker.textureRequirement(e, t);
        }
        (void)checker.isBlacklisted(0x10de, 0x1c82, 0x0008000F000A0A89ull, 0x8000, 2);
    }
    (void)driverVersionInRange(rules.constData(), 0x0008000F000A0A89ull);
    (void)driverVersionEquals(rules.constData(), 0x0008000F000A0A89ull);
    (void)idInHexList(rules.constData(), 0x1c82);

    GraphicsDeviceTable parsed;
    parsed.parse(table);

    const QString rulePath = FuzzInput::writeScratch("rules.xml", reinterpret_cast<const uint8_t*>(rules.constData()),
                                                     size_t(rules.size()));
    const QString tablePath = FuzzInput::writeScratch("devices.json", reinterpret_cast<const uint8_t*>(table.constData()),
                                                      size_t(table.size()));
    HwSharedState::setTablePathForTests(tablePath);
    (void)checkHardwareRequirements(rulePath.toStdWString().c_str());
    return 0;
}
