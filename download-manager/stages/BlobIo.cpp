#include "BlobIo.h"

#include <QString>

namespace BlobIo {

void putText(std::vector<uint8_t>& b, const std::string& utf8) {
    const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    put<uint32_t>(b, static_cast<uint32_t>(s.size() * 2));
    for (QChar c : s) put<uint16_t>(b, c.unicode());
}

std::string Reader::text() {
    const uint32_t bytesLen = get<uint32_t>();
    if (bytesLen % 2 != 0) ok = false;
    const uint8_t* units = ok ? bytes(bytesLen) : nullptr;
    if (!units) return std::string();
    QString s(static_cast<qsizetype>(bytesLen / 2), Qt::Uninitialized);
    for (uint32_t i = 0; i < bytesLen / 2; ++i) s[i] = QChar(static_cast<char16_t>(units[2 * i] | (units[2 * i + 1] << 8)));
    return s.toStdString();
}

}  // namespace BlobIo
