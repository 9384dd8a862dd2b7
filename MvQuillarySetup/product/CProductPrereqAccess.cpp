// The product layer's part of the prerequisite checks: the checks reach a
// product only through these functions, registered when the engine loads.
#include "prereq/PrereqTypes.h"
#include "product/CProduct.h"

#include <vector>

namespace {

bool getMsiProperty(CProduct* product, const std::wstring& name, std::wstring& value, unsigned capacity)
{
    value.clear();
    if (!product || capacity == 0) return false;
    std::vector<wchar_t> buffer(capacity, L'\0');
    unsigned size = capacity;
    if (!product->GetMsiProperty(name, buffer.data(), size)) return false;
    value.assign(buffer.data());
    return true;
}

void setMessage(CProduct* product, int type, const std::wstring& text, const std::wstring& title)
{
    if (product) product->SetMessage(static_cast<uint32_t>(type), text, title);
}

void setAlertUrl(CProduct* product, const std::wstring& url)
{
    if (product) product->SetAlertUrl(url);
}

std::wstring getExePath(CProduct* product) { return product ? product->GetExePath() : std::wstring(); }

std::wstring getName(CProduct* product) { return product ? product->GetName() : std::wstring(); }

const bool kRegistered = [] {
    PrereqProductAccess access;
    access.getMsiProperty = &getMsiProperty;
    access.setMessage = &setMessage;
    access.setAlertUrl = &setAlertUrl;
    access.getExePath = &getExePath;
    access.getName = &getName;
    Prereq::setProductAccess(access);
    return true;
}();

}  // namespace
