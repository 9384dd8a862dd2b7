#include "profileini/IniLine.h"

#include <QChar>

IniLine IniLine::classify(QStringView raw) {
    IniLine line;
    const QStringView text = raw.trimmed();
    if (text.isEmpty()) return line;
    if (text.at(0) == QLatin1Char(';')) {
        line.kind = Comment;
        return line;
    }
    if (text.at(0) == QLatin1Char('[')) {
        const qsizetype close = text.lastIndexOf(QLatin1Char(']'));
        line.kind = Section;
        line.name = (close > 0 ? text.mid(1, close - 1) : text.mid(1)).trimmed();
        return line;
    }
    line.kind = Entry;
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq < 0) {
        line.name = text;
    } else {
        line.name = text.left(eq).trimmed();
        line.value = text.mid(eq + 1).trimmed();
    }
    return line;
}

bool IniLine::isHeader(QStringView raw) {
    const QChar* p = raw.data();
    const QChar* const end = p + raw.size();
    while (p != end && p->isSpace()) ++p;
    return p != end && *p == QLatin1Char('[');
}

bool IniLine::sameName(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

namespace {

uint64_t rotl(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// The state of SipHash over 64-bit words.
struct SipState {
    uint64_t v0, v1, v2, v3;
    explicit SipState(const IniNameSeed& seed)
        : v0(seed.k0 ^ 0x736f6d6570736575ull),
          v1(seed.k1 ^ 0x646f72616e646f6dull),
          v2(seed.k0 ^ 0x6c7967656e657261ull),
          v3(seed.k1 ^ 0x7465646279746573ull) {}
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    }
    uint64_t finish() {
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

}  // namespace

// Each UTF-16 unit is folded as the case-insensitive comparison folds it (a
// low surrogate after a high one as the whole code point). ASCII, the common
// case, is folded inline. A folded unit is a code point (below 2^21), so
// three fill a 64-bit word; the last word carries the length in its top
// byte, so that no two sequences of folded units give the same words.
uint32_t IniLine::nameHash(QStringView name, const IniNameSeed& seed) {
    SipState state(seed);
    const char16_t* p = name.utf16();
    const char16_t* const end = p + name.size();
    char16_t last = 0;
    uint64_t word = 0;
    int shift = 0;
    for (; p != end; ++p) {
        const char16_t c = *p;
        uint32_t folded;
        if (c < 0x80)
            folded = (c >= u'A' && c <= u'Z') ? uint32_t(c + 32) : uint32_t(c);
        else if (QChar::isLowSurrogate(c) && QChar::isHighSurrogate(last))
            folded = QChar::toCaseFolded(QChar::surrogateToUcs4(last, c));
        else
            folded = QChar::toCaseFolded(char32_t(c));
        last = c;
        word |= uint64_t(folded) << shift;
        shift += 21;
        if (shift == 63) {
            state.absorb(word);
            word = 0;
            shift = 0;
        }
    }
    state.absorb(word | (uint64_t(uint8_t(name.size())) << 56));
    return uint32_t(state.finish());
}
