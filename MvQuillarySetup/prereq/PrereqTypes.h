#pragma once

#include "enums/SetupEnums.h"

#include <cstdint>
#include <string>

class CConfigReader;
class CProduct;

// Texts of the requirement records hold 1024 characters with their end.
constexpr unsigned kPrereqTextCapacity = 1024;

// What a setup-wide requirement check reports: status 0 nothing, 1
// information, 2 warning, 128 error (bit 7 marks a blocking failure), four
// terminated texts, their capacity (the checks set 1024), the setup INI
// reader the caller provides, and a flag the setup manager keeps.
struct RequirementCheckResult {
    int32_t status = 0;
    wchar_t message[kPrereqTextCapacity] = {};
    wchar_t title[kPrereqTextCapacity] = {};
    wchar_t linkTitle[kPrereqTextCapacity] = {};
    wchar_t link[kPrereqTextCapacity] = {};
    uint32_t capacity = kPrereqTextCapacity;
    CConfigReader* configReader = nullptr;
    uint8_t flag = 0;
};

// What a custom callback fills: status 0 success, 1 information, 2 warning,
// 3 error, and four texts.
struct CustomCallbackResponse {
    int32_t status = 0;
    wchar_t title[kPrereqTextCapacity] = {};
    wchar_t message[kPrereqTextCapacity] = {};
    wchar_t linkTitle[kPrereqTextCapacity] = {};
    wchar_t link[kPrereqTextCapacity] = {};
};

// A custom callback: params[0] the setup UI language, [1] CB_PARAM, [2]
// CB_DESCRIPTION (empty texts, never null).
using CustomCallback = void (*)(const wchar_t** params, CustomCallbackResponse* response);

// A product check as a setup INI names it (VC_SOURCE_II, VC_FUNC): setup
// mode, product (may be null), state and action written by the check,
// parameter (VC_PARAM), message and title buffers of *capacity characters.
// True when the check ran to its end.
using ProductCheck = bool (*)(int setupMode, CProduct* product, Setup::tagINSTALLSTATE* state,
                              Setup::tagINSTALLSTATE* action, const wchar_t* parameter, wchar_t* message,
                              wchar_t* title, unsigned* capacity);

// What the checks ask of a product. The product layer registers these once;
// without them (or with a null product) the checks still decide state and
// action but set no product message and read no package property.
struct PrereqProductAccess {
    // The package property name of the product, at most capacity - 1
    // characters; false when it cannot be read.
    bool (*getMsiProperty)(CProduct* product, const std::wstring& name, std::wstring& value, unsigned capacity) = nullptr;
    // CProduct::SetMessage(type, text, title).
    void (*setMessage)(CProduct* product, int type, const std::wstring& text, const std::wstring& title) = nullptr;
    void (*setAlertUrl)(CProduct* product, const std::wstring& url) = nullptr;
    // CProduct::GetExePath (the package path a product's rule file sits beside).
    std::wstring (*getExePath)(CProduct* product) = nullptr;
    // CProduct::GetName (the product's section).
    std::wstring (*getName)(CProduct* product) = nullptr;
};

namespace Prereq {
void setProductAccess(const PrereqProductAccess& access);
const PrereqProductAccess& productAccess();
// Copies text into buffer of capacity characters, cut to capacity - 1 and
// always terminated; nothing for a null buffer or a capacity of 0.
void copyText(wchar_t* buffer, unsigned capacity, const std::wstring& text);
}  // namespace Prereq
