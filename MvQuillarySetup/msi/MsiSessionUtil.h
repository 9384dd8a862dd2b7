#pragma once

#include "msi/MsiTypes.h"

#include <QString>
#include <string>

// Installer-session reads in the engine's wide texts.

// A reader of one text of a session: MsiSession::getProperty,
// getSourcePath or getTargetPath (0 or an installer error code).
using MsiSessionReader = uint32_t (*)(MsiHandle session, const QString& name, QString& value);
// Reads name with reader and stores the text in value; false (value
// unchanged) when the reader fails. The session layer hands back whole
// texts, so no buffer ever has to grow.
bool GetSessionString(MsiHandle session, const std::wstring& name, std::wstring& value, MsiSessionReader reader);
// A session property; empty on failure.
std::wstring GetMsiPropertyString(MsiHandle session, const std::wstring& name);
// A directory's target / source path in the session; false when the
// installer gives none.
bool GetTargetPathString(MsiHandle session, const std::wstring& directory, std::wstring& path);
bool GetSourcePathString(MsiHandle session, const std::wstring& directory, std::wstring& path);
// The placeholder TARGETDIR of the engine's sessions: the program-files
// folder followed by "_MSISETUP_{6F113185-7109-419F-B105-7AE0DDF437C7}".
std::wstring GetPlaceholderTargetDir();
