/*
 * Turns the configured Windows release into numbers that requirement checks can compare: running()
 * reads the setting and passes it to parse(), while format() writes five numbers back in the form
 * parse() accepts.
 */
#include "prereq/WindowsVersion.h"

#include "SuiteConfig.h"
#include "util/StrUtil.h"

#include <vector>

namespace WindowsVersion {

bool parse(const std::wstring& text, WindowsVersionInfo& out)
{
    std::vector<std::wstring> items;
    // The ".;" in the middle produces an empty item, which is dropped so that the service pack
    // lands in the fourth field: "6.1.7601.;1.0" gives 6, 1, 7601, 1, 0.
    StrUtil::Split(text, L".;", items, true, true);
    if (items.size() > 5) return false;
    uint32_t fields[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < items.size(); ++i) {
        // Nine digits are at most 999999999, which fits uint32_t, so neither std::stoul nor the
        // cast below can overflow.
        if (items[i].size() > 9) return false;
        for (wchar_t c : items[i])
            if (c < L'0' || c > L'9') return false;
        fields[i] = uint32_t(std::stoul(items[i]));
    }
    out.major = fields[0];
    out.minor = fields[1];
    out.build = fields[2];
    out.spMajor = fields[3];
    out.spMinor = fields[4];
    return true;
}

std::wstring format(uint32_t major, uint32_t minor, uint32_t build, uint32_t spMajor, uint32_t spMinor)
{
    return std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." + std::to_wstring(build) + L".;" +
           std::to_wstring(spMajor) + L"." + std::to_wstring(spMinor);
}

WindowsVersionInfo running()
{
    WindowsVersionInfo info;
    const std::wstring text =
        SuiteConfig::value(QStringLiteral("Setup/WindowsVersion"), QStringLiteral("6.2.9200.;0.0")).toString().toStdWString();
    WindowsVersionInfo parsed;
    if (parse(text, parsed)) info = parsed;
    bool ok = false;
    const uint type = SuiteConfig::value(QStringLiteral("Setup/WindowsProductType"), 1).toUInt(&ok);
    info.productType = ok && type >= 1 && type <= 3 ? type : 1;
    return info;
}

}  // namespace WindowsVersion
