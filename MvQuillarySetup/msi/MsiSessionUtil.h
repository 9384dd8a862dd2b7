#pragma once

#include "msi/MsiTypes.h"

#include <string>

// Installer-session reads in the engine's wide texts.
// A session property; empty on failure.
std::wstring GetMsiPropertyString(MsiHandle session, const std::wstring& name);
// A directory's target / source path in the session; false when the
// installer gives none.
bool GetTargetPathString(MsiHandle session, const std::wstring& directory, std::wstring& path);
bool GetSourcePathString(MsiHandle session, const std::wstring& directory, std::wstring& path);
// The placeholder TARGETDIR of the engine's sessions: the program-files
// folder followed by "_MSISETUP_{6F113185-7109-419F-B105-7AE0DDF437C7}".
std::wstring GetPlaceholderTargetDir();
