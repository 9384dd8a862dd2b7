#pragma once

#include <cstdint>
#include <string>
#include <vector>

// File, version and GUID helpers of the setup engine.
namespace FileUtil {

// Copies names (files, folders or wildcards) from one folder to another,
// creating destination folders. With oneOperation all names go in one
// copy, else each alone in order. 0 or the first error: 3 path not found,
// 5 access denied, 206 name too long, 266 cannot copy, 1223 cancelled. A
// failed copy asks the user (text 39, Retry or Cancel) for cancellations
// and reports other failures (system text and text 331).
uint32_t CopyFileList(const std::wstring& from, const std::wstring& to, const std::vector<std::wstring>& names,
                      bool oneOperation);
// Names of the entries of from that to lacks.
void ListMissingEntries(const std::wstring& from, const std::wstring& to, std::vector<std::wstring>& out);
// A shell file-operation result as a Windows error code.
uint32_t MapShellError(uint32_t shellResult);

// Version texts: "x4.5" reads as 4.5.0.0 (from the first digit; fields kept
// in 16 bits). With atLeast: true when second >= first; else when equal. On
// false the message receives the "The specified version ... is lower than
// the version ... installed on this machine." text, cut to *size.
bool CompareVersionText(const wchar_t* first, const wchar_t* second, bool atLeast, wchar_t* message, unsigned* size);
bool CheckFileVersion(const wchar_t* path, const wchar_t* version, bool atLeast, wchar_t* message, unsigned* size);
// Dotted texts compared item by item as integers: -1, 0 or 1.
int CompareVersionStrings(const std::wstring& a, const std::wstring& b);
// The two words of the file's fixed version; 0 or an error code (2 no file,
// 1813 no version resource).
uint32_t GetFileVersionNumbers(const std::wstring& path, uint32_t& ms, uint32_t& ls);
bool GetVersionString(const std::wstring& path, const std::wstring& name, std::wstring& value);
bool IsExeFile(const std::wstring& path);
bool IsQPWExecutable(const std::wstring& path);
bool IsTrelliumPackage(const std::wstring& path);

// A new random GUID, braced, upper case.
std::wstring CreateGuidString();
// True for a GUID with or without braces.
bool IsGuidString(const wchar_t* text);
// "C:" of a Windows path, in upper case; "/" for a path of this machine.
std::wstring GetRootDrive(const std::wstring& path);

}  // namespace FileUtil
