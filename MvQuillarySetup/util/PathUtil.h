#pragma once

#include <string>

// Path helpers of the setup engine. Paths are the machine's own (on Linux
// "/" is the native separator, so the "backslash" of the names is "/"); a
// "\" in a path given in Windows form counts as a separator too.
namespace PathUtil {

// Native separators; appends one separator unless the path ends with one.
void AddTrailingBackslash(std::wstring& path);
// Native separators; removes every trailing separator (a lone root stays).
void RemoveTrailingBackslash(std::wstring& path);
// Replaces the path by its parent folder, native separators.
void RemoveFileSpec(std::wstring& path);
// Empty when first is empty; first when second is empty; else both joined,
// cleaned and in native separators.
std::wstring CombinePath(const std::wstring& first, const std::wstring& second);
// The text unchanged when it holds a double quote, else in double quotes.
std::wstring QuotePath(const std::wstring& text);
// The last component of a path.
std::wstring FindFileName(const std::wstring& path);
// The extension of the last component (from its last "."), empty when none.
std::wstring FindExtension(const std::wstring& path);
// One pair of surrounding double quotes removed.
std::wstring UnquoteSpaces(const std::wstring& text);
bool FileExists(const std::wstring& path);
bool IsDirectory(const std::wstring& path);
bool IsRelative(const std::wstring& path);


// Expands %NAME% variables: the Windows folders that the known-folder layer
// maps (%TEMP%, %SystemDrive%, %ProgramFiles%, ...) to their places, other
// names from the environment; unknown names stay as written. A result in
// Windows form (a drive letter or "\") is mapped to its place. True: as with
// the system's expansion, unknown names are no failure.
bool ExpandEnvString(std::wstring& text);
// ExpandEnvString of text into out; out is text unchanged when it fails.
bool ExpandEnvStringCopy(const std::wstring& text, std::wstring& out);
// Replaces every occurrence of from by to, comparing without regard to case
// (an exact match is one too, which is what callers replacing a root inside
// a path built from it need). An empty from changes nothing.
void ReplaceText(std::wstring& text, const std::wstring& from, const std::wstring& to);
// The name callers of the installer half use for ReplaceText.
inline void ReplaceNoCase(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    ReplaceText(text, from, to);
}


// The path's long form when it exists (this machine keeps no short names:
// the cleaned absolute path), else empty.
std::wstring GetLongPath(const std::wstring& path);
// "INSTALLDIR" for that word; else the drive of a Windows path ("C:"), "/"
// for a path of this machine.
std::wstring GetDriveOfPath(const std::wstring& path);
// Deletes the folder with everything in it through descriptors (a link in
// it or at its place is removed, not followed); false for an empty path or a
// failure.
bool DeleteTree(const std::wstring& path);
// The last segment of the URL's path; empty when the path ends with "/".
std::wstring GetUrlFileName(const std::wstring& url);
// Starts with "http://" or "https://", without regard to case.
bool IsUrl(const std::wstring& text);
// The full path of the running program.
std::wstring GetProcessImagePath();

}  // namespace PathUtil
