#pragma once

#include <cstdint>
#include <string>

// Which .NET Framework releases, profiles, service packs, updates and
// language packs the machine has, read from the framework setup's detection
// keys under HKLM (32-bit view) and the runtime shim "mscoree.dll" of the
// system folder (C:\Windows\System32). Nothing is changed. Every version
// comparison here is numeric, part by part.
namespace DotNet {

// A requirement text ".NET Framework <version> [Client|Full] [SP<n>] [KB...]"
// (the profile is Client when the text holds "Client"): true when met.
// Versions 4.6 and above are read from NDP\v<major>\<profile> ("Version" and,
// with an update, the release name of "Release"); 4.5, 4, 3.5, 3, 2, 1.1 and
// 1 from their own keys and the runtime shim; any other version fails.
bool verifyDotNetRequirement(const std::wstring& requirement);
// True when the language pack of language (an LCID text) for version (with
// the Client profile when client) is installed at least at that version
// (equal to it without atLeast). message (size characters) receives the
// reason of a failed comparison.
bool checkDotNetLanguagePack(const std::wstring& language, const std::wstring& version, bool client, bool atLeast,
                             wchar_t* message, unsigned* size);

bool isDotNet10Installed();
bool isDotNet11Installed();
bool isDotNet20Installed();
bool isDotNet30Installed();
bool isDotNet35Installed();
bool isDotNet40ClientInstalled();
bool isDotNet40FullInstalled();
bool isDotNet45ClientInstalled();
bool isDotNet45FullInstalled();
bool isDotNet4ClientUpdateInstalled(const std::wstring& update);
bool isDotNet4ExtendedUpdateInstalled(const std::wstring& update);
bool isDotNetUpdateInstalled(const std::wstring& releaseName, const std::wstring& update);

// The text value is at least the dotted version required, compared part by
// part as numbers (VersionCompare); an unreadable value counts as 0.
bool registryVersionAtLeast(const std::wstring& key, const std::wstring& name, const std::wstring& required);
// The name of the key's "Release": "4.7", "4.6.2", "4.6.1", "4.6", "4.5.2",
// "4.5.1", "4.5" from the first bound reached, else "0".
std::wstring releaseVersionName(const std::wstring& key);
std::wstring releaseNameOf(int64_t release);
// The DWORD value, -1 when the key or value cannot be read.
int64_t readRegistryDword(const std::wstring& key, const std::wstring& name);
// The number after the last comma of the 1.0 service-pack "Version" text, -1
// when missing.
int dotNet10ServicePack();
// Whether the runtime shim answers for runtime name ("v2.0.50727"): a shim
// of version 2 or later answers for every runtime up to its own version; an
// older one only confirms "v1.0.3705" when it is that version.
bool isClrRuntimeAvailable(const std::wstring& runtime);
// The path of the runtime shim.
std::wstring shimPath();

}  // namespace DotNet
