#include "ProxyAuthHeader.h"

uint32_t ProxyAuthHeader::schemes(const QByteArray& line) {
    const QByteArray lower = line.trimmed().toLower();
    if (!lower.startsWith("proxy-authenticate:")) return 0;
    const QByteArray value = lower.mid(19).trimmed();
    if (value.startsWith("basic")) return 1;
    if (value.startsWith("digest")) return 2;
    if (value.startsWith("ntlm") || value.startsWith("negotiate")) return 4;
    return 0;
}

uint32_t ProxyAuthHeader::chosen(uint32_t schemes) {
    if (schemes & 4) return 4;
    if (schemes & 2) return 2;
    return schemes & 1;
}
