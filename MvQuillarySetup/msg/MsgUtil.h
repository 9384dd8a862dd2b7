#pragma once

#include "msg/UserMessage.h"

#include <cstdarg>
#include <string>
#include <vector>

// The engine's message texts and messages for the user. Texts come by number
// from the message library (a string-table file read as data, see
// StringTableFile) or from the table of system error texts; every message
// goes to the one callback the setup API registers. Without a callback a
// message is dropped and answered 0.
namespace MsgUtil {

// The message library is "<prefix>/SetupRes.dll"; a relative prefix is taken
// under the folder of the running program. Once a library was read, later
// changes have no effect.
void setDefaultSetupResPath(const std::wstring& prefix);
// The library path currently set (empty at start).
std::wstring setupResPath();
// The text of id, at most 1023 characters; empty when there is none or the
// library cannot be read (reported as "Failed to load resource file %1!";
// the next call tries again).
std::wstring LoadStringW(unsigned id);

void SetUserMessageCallback(void* context, UserMessageCallback callback);

// The system text of code (when not 0) followed by text; "Error: %1" when
// both are empty. Answer of the callback, 0 without one.
int ThrowSystemMessage(unsigned code, const std::wstring& text, unsigned style,
                       const std::vector<std::wstring>& values = {});
// text, else (without a library path) the library's text of id, else
// "Unknown message: %1".
int ThrowUserMessage(unsigned id, const std::wstring& text, unsigned style,
                     const std::vector<std::wstring>& values = {}, const std::wstring& link = {},
                     const std::wstring& linkTitle = {}, const std::wstring& resDllPath = {});

// Asks the cancel question for a setup mode (text 259 with 418, 419, 420 or
// 379 for its three markers); answer 6 yes or 7 no.
int AskConfirmation(int setupMode);

// Resets the process-wide state (library, path, callback); for tests.
void resetForTests();

}  // namespace MsgUtil

// The system's text of a Windows error code; "Error Code: %1" when unknown.
std::wstring GetSystemErrorText(unsigned code);
// The text of GetSystemErrorText cut to fit *size characters with its NUL.
void GetSystemErrorTextInto(wchar_t* buffer, unsigned* size, unsigned code);
// Text of id with each non-empty argument filling the lowest remaining %n
// of the text (every place of that marker); the text is filled in one pass,
// so a marker that an argument holds stays as it is.
std::wstring FormatResourceString(unsigned id, const std::wstring& a1 = {}, const std::wstring& a2 = {},
                                  const std::wstring& a3 = {}, const std::wstring& a4 = {});
// printf-style formatting of the text of id / of format (Windows wide rules:
// %s takes a wide string), at most 1023 characters.
std::wstring FormatResourceStringV(unsigned id, ...);
std::wstring FormatStringV(const wchar_t* format, ...);
std::wstring FormatStringVA(const wchar_t* format, va_list args);

extern "C" {
int ThrowSystemMessage(unsigned code, const wchar_t* text, unsigned style, const wchar_t** values, int count);
int ThrowUserMessage(unsigned id, const wchar_t* text, unsigned style, const wchar_t** values, int count,
                     const wchar_t* link, const wchar_t* linkTitle, const wchar_t* resDllPath);
}
