#pragma once

#include "prereq/PrereqTypes.h"

#include <string>

// The product checks a setup INI names (VC_SOURCE_II / VC_FUNC), exported
// under their plain names with the ProductCheck signature. Each writes the
// product's install state (1 not installed, 2 installed) and install action
// (0 unknown, 6 skip, 7 do not install, 8 install, 11 cannot install);
// versions are compared numerically, part by part. A parameter of 64
// characters or more is refused (false) by the checks that split it
// (DotnetLangPacksVerCheck, VCRedistCheckx64, VCRedistCheckx86).
#define QUILLARY_PRODUCT_CHECK(name)                                                                                \
    bool name(int setupMode, CProduct* product, Setup::tagINSTALLSTATE* state, Setup::tagINSTALLSTATE* action,      \
              const wchar_t* parameter, wchar_t* message, wchar_t* title, unsigned* capacity)

extern "C" {
QUILLARY_PRODUCT_CHECK(MvQuillaryCheck);
QUILLARY_PRODUCT_CHECK(MvsyncVerCheck);
QUILLARY_PRODUCT_CHECK(CheckForGlob);
QUILLARY_PRODUCT_CHECK(CheckForSSE2Support);
QUILLARY_PRODUCT_CHECK(DotnetLangPacksVerCheck);
QUILLARY_PRODUCT_CHECK(DotnetVerify);
QUILLARY_PRODUCT_CHECK(CalbrinVerCheck);
QUILLARY_PRODUCT_CHECK(IeVerCheck);
QUILLARY_PRODUCT_CHECK(MsiVerCheck);
QUILLARY_PRODUCT_CHECK(MsxmlVerCheck);
QUILLARY_PRODUCT_CHECK(OsVerCheck);
QUILLARY_PRODUCT_CHECK(VC2012Redistx64check);
QUILLARY_PRODUCT_CHECK(VC2012Redistx86check);
QUILLARY_PRODUCT_CHECK(VCRedist2015x64check);
QUILLARY_PRODUCT_CHECK(VCRedist2015x86check);
QUILLARY_PRODUCT_CHECK(VCRedistCheckx64);
QUILLARY_PRODUCT_CHECK(VCRedistCheckx86);
QUILLARY_PRODUCT_CHECK(VCx64RedisCheck);
QUILLARY_PRODUCT_CHECK(VCx86RedisCheck);
QUILLARY_PRODUCT_CHECK(WMFCheck);
}

namespace Prereq {
// The VC runtime of version (14.0 and later) for architecture "x64" or
// "x86": "Bld" under SOFTWARE\Microsoft\VisualStudio\<version>\VC\Runtimes\
// <architecture> (32-bit view) at least minimumBuild gives state 2, action 7.
bool CheckVCRuntimeBuild(Setup::tagINSTALLSTATE* state, Setup::tagINSTALLSTATE* action, const std::wstring& version,
                         const std::wstring& minimumBuild, const std::wstring& architecture);
// Splits a check parameter at its first ";" into two non-empty parts; false
// for a parameter of 64 characters or more.
bool SplitCheckParameter(const wchar_t* parameter, std::wstring& first, std::wstring& rest);
}  // namespace Prereq
