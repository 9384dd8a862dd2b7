// The texts a setup product takes from its setup INI, its package and the
// command line: lists, language lists, folder tags, download sizes,
// property texts and TRANSFORMS items, over arbitrary UTF-8 split at NUL
// bytes into the parts each reader takes.
#include "FuzzInput.h"
#include "product/CProduct.h"
#include "product/ProductText.h"
#include "product/PropertyMap.h"

#include <QString>

#include <cstdlib>

namespace {
std::wstring part(const QList<QByteArray>& parts, int i)
{
    return i < parts.size() ? QString::fromUtf8(parts[i]).toStdWString() : std::wstring();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> parts = FuzzInput::split(data, size, '\0');
    const std::wstring a = part(parts, 0), b = part(parts, 1);

    for (const auto& item : ProductText::SplitList(a))
        if (item.empty()) std::abort();
    (void)ProductText::ListContainsLanguage(a, b);

    std::wstring value;
    if (ProductText::ReadTagValue(a, L"<INSTALLDIR:", value) && value.find(L'>') != std::wstring::npos) std::abort();

    uint64_t n = 0;
    (void)ProductText::ParseSize(a, n);
    std::vector<uint64_t> sizes;
    (void)ProductText::ParseSizeList(a, sizes);

    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    (void)ProductText::ParsePropertyPairs(a, pairs);
    for (const auto& [name, v] : pairs)
        if (name.empty() || name.find(L' ') != std::wstring::npos) std::abort();

    std::wstring out;
    if (ProductText::AddTransformToCommandLine(a, b, out) && b.find(L'"') == std::wstring::npos &&
        out.find(L"TRANSFORMS=") == std::wstring::npos)
        std::abort();
    (void)CProduct::AddTransformToCommandLine(a, b);

    // The program parameters with their folder tag.
    CProduct product(nullptr, nullptr);
    product.m_exeParams = a;
    product.m_installPath = b;
    (void)product.GetExeParams();
    (void)product.ReadInstallDirTag();
    (void)product.ReadContentPathTag();
    (void)CProduct::ExpandedPath(a);
    (void)CProduct::ReplacePathTag(a, L"<CONTENTPATH:", b);
    (void)product.ExpandExeParams();
    // A folder from the user goes into the property text quoted, or not at all.
    product.m_isMsi = true;
    product.m_usesGlobalInstallPath = true;
    if (product.SetInstallPath(b) && b.find(L'"') != std::wstring::npos) std::abort();
    PropertyMap map;
    for (const auto& [name, v] : pairs) SetPropertyMapValue(map, name, v);
    std::vector<std::pair<std::wstring, std::wstring>> again;
    if (!ProductText::ParsePropertyPairs(GetPropertyMapCommandLine(map), again)) std::abort();
    return 0;
}
