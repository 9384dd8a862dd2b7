#pragma once

#include <QString>

#include <string>

// Conversions between the library's wide texts and the platform layers'
// QString, and the narrow UTF-8 form the token functions take.
namespace WideText {
inline std::wstring of(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }
inline QString toQt(const std::wstring& text) { return QString::fromStdWString(text); }
inline std::wstring fromQt(const QString& text) { return text.toStdWString(); }
inline std::string toUtf8(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }
std::wstring toLower(const std::wstring& text);
bool endsWithNoCase(const std::wstring& text, const std::wstring& tail);
bool startsWithNoCase(const std::wstring& text, const std::wstring& head);
// Every occurrence of from replaced by to.
std::wstring replaceAll(std::wstring text, const std::wstring& from, const std::wstring& to);
// n written with at least three digits ("%03d").
std::wstring threeDigits(int n);
}  // namespace WideText
