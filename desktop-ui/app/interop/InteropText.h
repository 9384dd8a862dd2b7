#pragma once
// Text at the page's border: the page's texts are UTF-8, the UI library's
// wide. A missing text (null) is the empty text.
#include <QString>

#include <string>

namespace InteropText {

inline std::wstring wide(const char* utf8) {
    return utf8 ? QString::fromUtf8(utf8).toStdWString() : std::wstring();
}

inline std::string utf8(const std::wstring& text) {
    return QString::fromStdWString(text).toUtf8().toStdString();
}

inline std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace InteropText
