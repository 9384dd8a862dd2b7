#pragma once

#include "prereq/PrereqTypes.h"

#include <string>

// The setup-wide requirement checks, the operating-system test, the custom
// callbacks and the graphics-card tests. Exported under their plain names.
extern "C" {

// True when the emulated running Windows (WindowsVersion) meets the
// section's OSMAJVER, OSMINVER, BUILDNUMBER and SPMAJVER; otherwise message
// (of *capacity characters) explains why. title is not written.
bool CheckOS(CConfigReader* reader, const wchar_t* section, wchar_t* message, wchar_t* title, unsigned* capacity);
// Runs the section's custom callback (CB_SOURCE_II, CB_FUNC): true when there
// is nothing to report (also when none is configured, it cannot be loaded or
// it fails); false with *status 1, 2 or 128 and the four 1024-character
// texts filled for a callback status 1, 2 or 3.
bool CheckCustomCallback(const wchar_t* section, int* status, wchar_t* message, wchar_t* title, wchar_t* linkTitle,
                         wchar_t* link);
// The requirements of section "SETUP". Each runs once a session: a later
// call in the same session answers from the first (the custom-callback check
// with its result; the other two true unless it failed with bit 7 of the
// status set); a call with another configuration reader or setup INI, or
// after ResetPrerequisiteChecks, runs the test again.
bool CheckForOSRequirements(RequirementCheckResult* result);
bool CheckForCustomCallbackRequirements(RequirementCheckResult* result);
bool CheckForGraphicCardRequirements(RequirementCheckResult* result);
// Forgets the remembered requirement results (a new session starts).
void ResetPrerequisiteChecks();
// True when .NET Framework 4 is present or not required (VC_PARAM of section
// "DOTNET" empty or not above 4.0.0); else status 128, texts 4 and 3 and the
// link to the framework's installer (EXE_PATH of "DOTNET").
bool CheckForDotNet4(CConfigReader* reader, int* status, wchar_t* message, wchar_t* title, wchar_t* linkTitle,
                     wchar_t* link, unsigned* capacity);
}

namespace Prereq {

// 2 when the emulated running Windows meets the requirement text
// "major.minor.build.;spMajor.spMinor" (major, minor and service pack
// compared in that order, numerically), 1 otherwise with the reason in
// message.
int CheckOsVersion(const std::wstring& requirement, wchar_t* message, unsigned* capacity);
bool RunCustomCallback(const wchar_t* section, CustomCallbackResponse* response);
bool CheckProductGraphicCard(CProduct* product, CConfigReader* reader, int* status, wchar_t* message, wchar_t* title,
                             unsigned* capacity);
bool CheckSetupGraphicCard(CConfigReader* reader, int* status, wchar_t* message, wchar_t* title, unsigned* capacity);
// Runs the hardware check over the rule file and turns its code into status
// 2 and texts (1557/1562 blacklisted driver, 1561/1566 a missing feature,
// 1558/1563 anything else); returns the code.
int RunHardwareCheck(const std::wstring& rulePath, int* status, wchar_t* message, wchar_t* title, unsigned* capacity);
bool IsDotNet4Available(CConfigReader* reader);
// Windows 6.2 with the workstation product type.
bool IsWindows8Client();
// The status word of a callback status for the setup log.
std::wstring CallbackStatusWord(int status);

}  // namespace Prereq
