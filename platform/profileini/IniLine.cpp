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

// Each UTF-16 unit is folded as the case-insensitive comparison folds it (a
// low surrogate after a high one as the whole code point). ASCII, the common
// case, is folded inline.
uint32_t IniLine::nameHash(QStringView name) {
    uint64_t h = 1469598103934665603ull;
    const char16_t* p = name.utf16();
    const char16_t* const end = p + name.size();
    char16_t last = 0;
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
        h = (h ^ folded) * 1099511628211ull;
    }
    // Mixed, so that names differing only in their last characters do not
    // fill neighbouring slots.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return uint32_t(h);
}
