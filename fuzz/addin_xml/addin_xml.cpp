// What the host add-in reads from the sign-in library and the validation
// service: the user's document through the XML navigator (the first line is
// a path to navigate, the rest the document) and the token-validation reply.
#include "TokenValidationReply.h"
#include "XmlNavigator.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype newline = bytes.indexOf('\n');
    const QString path = QString::fromUtf8(newline < 0 ? QByteArray() : bytes.left(newline));
    const QString document = QString::fromUtf8(newline < 0 ? bytes : bytes.mid(newline + 1));

    XmlNavigator navigator;
    if (navigator.setContent(document)) {
        navigator.elementText(QStringLiteral("EntitlementList"));
        if (navigator.navigate(path)) navigator.currentElementText();
        navigator.elementText(QStringLiteral("/") + path);
        navigator.pop();
        navigator.currentElementText();
    }
    TokenValidationReply reply;
    if (reply.parse(bytes)) reply.text();
    return 0;
}
