#include "msi/MsiStreamName.h"

namespace {

int packed(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    if (c >= u'a' && c <= u'z') return c - u'a' + 36;
    if (c == u'.') return 62;
    if (c == u'_') return 63;
    return -1;
}

char16_t unpacked(int n)
{
    if (n < 10) return char16_t(u'0' + n);
    if (n < 36) return char16_t(u'A' + n - 10);
    if (n < 62) return char16_t(u'a' + n - 36);
    return n == 62 ? u'.' : u'_';
}

}  // namespace

std::u16string MsiStreamName::encode(const std::u16string& name, bool table)
{
    std::u16string out;
    if (table) out += tableMark;
    for (size_t i = 0; i < name.size(); ++i) {
        const int a = packed(name[i]);
        if (a < 0) {
            out += name[i];
            continue;
        }
        const int b = i + 1 < name.size() ? packed(name[i + 1]) : -1;
        if (b >= 0) {
            out += char16_t(0x3800 + a + (b << 6));
            ++i;
        } else {
            out += char16_t(0x4800 + a);
        }
    }
    return out;
}

std::u16string MsiStreamName::decode(const std::u16string& encoded, bool& table)
{
    std::u16string out;
    size_t i = 0;
    table = !encoded.empty() && encoded[0] == tableMark;
    if (table) i = 1;
    for (; i < encoded.size(); ++i) {
        const char16_t c = encoded[i];
        if (c >= 0x3800 && c < 0x4800) {
            out += unpacked((c - 0x3800) & 0x3F);
            out += unpacked(((c - 0x3800) >> 6) & 0x3F);
        } else if (c >= 0x4800 && c < 0x4840) {
            out += unpacked(c - 0x4800);
        } else {
            out += c;
        }
    }
    return out;
}
