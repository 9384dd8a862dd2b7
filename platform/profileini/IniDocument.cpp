#include "profileini/IniDocument.h"

#include <cstdint>
#include <vector>

#if defined(_MSC_VER) && !defined(__clang__)
#include <xmmintrin.h>
#endif

namespace {

struct Line {
    enum Kind { Blank, Comment, Section, Entry } kind = Blank;
    QStringView name;   // section name or key
    QStringView value;  // entry value after "=", trimmed
};

// How the profile functions read one line: leading and trailing blanks are
// ignored, ";" starts a comment, "[" a section header (name up to the last
// "]"), anything else is a key with an optional "=value". The parts are
// views into raw, so classifying a line allocates nothing.
Line classify(QStringView raw) {
    Line line;
    const QStringView text = raw.trimmed();
    if (text.isEmpty()) return line;
    if (text.at(0) == QLatin1Char(';')) {
        line.kind = Line::Comment;
        return line;
    }
    if (text.at(0) == QLatin1Char('[')) {
        const qsizetype close = text.lastIndexOf(QLatin1Char(']'));
        line.kind = Line::Section;
        line.name = (close > 0 ? text.mid(1, close - 1) : text.mid(1)).trimmed();
        return line;
    }
    line.kind = Line::Entry;
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq < 0) {
        line.name = text;
    } else {
        line.name = text.left(eq).trimmed();
        line.value = text.mid(eq + 1).trimmed();
    }
    return line;
}

// The cheap test for a header: the first character after blanks is "[".
bool isHeader(QStringView raw) {
    const QChar* p = raw.data();
    const QChar* const end = p + raw.size();
    while (p != end && p->isSpace()) ++p;
    return p != end && *p == QLatin1Char('[');
}

bool sameName(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#elif defined(_MSC_VER)
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
    (void)address;
#endif
}

// A hash of a name that agrees with sameName: each UTF-16 unit is folded as
// the case-insensitive comparison folds it (a low surrogate after a high one
// as the whole code point), so equal names hash alike. ASCII, the common
// case, is folded inline.
uint32_t nameHash(QStringView name) {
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

// The first occurrences of names, by the index the caller gave each one:
// open addressing in one table made at twice the number of names to come,
// each slot holding the name's hash and index (the names themselves are the
// caller's: nameAt(index) gives one back for the rare full comparison).
// Names are handed in batches whose slots are prefetched first, so a table
// larger than the cache costs one memory round trip a batch, not a name.
template <typename NameAt>
class FirstNames {
public:
    static constexpr int kBatch = 16;

    FirstNames(qsizetype expected, NameAt nameAt) : m_nameAt(nameAt) {
        size_t size = 16;
        while (size < size_t(expected) * 2) size *= 2;
        m_slots.assign(size, Slot{});
        m_mask = size - 1;
    }
    // Queues a name; accept(k) is called, in order, for each queued name k
    // (0-based within the batch) that no earlier name equals. The caller
    // keeps the queued names until the batch is flushed.
    template <typename Accept>
    void add(QStringView name, Accept accept) {
        m_pending[m_count] = Pending{name, nameHash(name)};
        prefetch(&m_slots[m_pending[m_count].hash & m_mask]);
        if (++m_count == kBatch) flush(accept);
    }
    template <typename Accept>
    void flush(Accept accept) {
        for (int k = 0; k < m_count; ++k)
            if (insert(m_pending[k].name, m_pending[k].hash)) accept(k);
        m_count = 0;
    }
    int pending() const { return m_count; }

private:
    struct Slot {
        uint32_t hash = 0;
        int index = -1;  // the name's index, -1 for a free slot
    };
    struct Pending {
        QStringView name;
        uint32_t hash = 0;
    };
    bool insert(QStringView name, uint32_t hash) {
        if (size_t(m_used + 1) * 2 > m_slots.size()) grow();
        size_t at = hash & m_mask;
        // Only a name of the same hash is read.
        for (; m_slots[at].index >= 0; at = (at + 1) & m_mask)
            if (m_slots[at].hash == hash && sameName(m_nameAt(m_slots[at].index), name)) return false;
        m_slots[at] = Slot{hash, m_used++};
        return true;
    }
    void grow() {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        m_mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.index < 0) continue;
            size_t at = slot.hash & m_mask;
            while (m_slots[at].index >= 0) at = (at + 1) & m_mask;
            m_slots[at] = slot;
        }
    }
    NameAt m_nameAt;
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    int m_used = 0;
    Pending m_pending[kBatch];
    int m_count = 0;
};

template <typename NameAt>
FirstNames<NameAt> firstNames(qsizetype expected, NameAt nameAt) {
    return FirstNames<NameAt>(expected, nameAt);
}

}  // namespace

// The lines in order, without their endings: in the text, lines end at CR LF,
// LF or a lone CR, and a last line without an ending counts; after an edit,
// the document's own lines.
class IniDocument::LineCursor {
public:
    LineCursor() = default;
    explicit LineCursor(const QString& text) : m_at(reinterpret_cast<const char16_t*>(text.constData())), m_end(m_at + text.size()) {}
    explicit LineCursor(const QStringList& lines) : m_lines(&lines) {}

    bool next(QStringView& line) {
        if (m_lines) {
            if (m_index >= m_lines->size()) return false;
            line = QStringView(m_lines->at(m_index++));
            return true;
        }
        if (m_at == m_end) return false;
        const char16_t* p = m_at;
        while (p != m_end && *p != u'\n' && *p != u'\r') ++p;
        line = QStringView(m_at, p - m_at);
        if (p != m_end) {
            if (*p == u'\r' && p + 1 != m_end && p[1] == u'\n') ++p;
            ++p;
        }
        m_at = p;
        return true;
    }

private:
    const QStringList* m_lines = nullptr;
    qsizetype m_index = 0;
    const char16_t* m_at = nullptr;
    const char16_t* m_end = nullptr;
};

IniDocument IniDocument::parse(const QString& text) {
    IniDocument document;
    if (text.contains(QLatin1String("\r\n")))
        document.m_lineEnding = QStringLiteral("\r\n");
    else if (text.contains(QLatin1Char('\n')))
        document.m_lineEnding = QStringLiteral("\n");
    document.m_text = text;
    return document;
}

bool IniDocument::isEmpty() const { return m_edited ? m_lines.isEmpty() : m_text.isEmpty(); }

IniDocument::LineCursor IniDocument::firstLine() const {
    return m_edited ? LineCursor(m_lines) : LineCursor(m_text);
}

void IniDocument::materialise() {
    if (m_edited) return;
    m_lines.clear();
    LineCursor cursor = firstLine();
    QStringView line;
    while (cursor.next(line)) m_lines.append(line.toString());
    m_text.clear();
    m_edited = true;
}

QString IniDocument::serialise() const {
    if (isEmpty()) return QString();
    QString out;
    if (!m_edited) out.reserve(m_text.size() + m_lineEnding.size());
    LineCursor cursor = firstLine();
    QStringView line;
    while (cursor.next(line)) {
        out += line;
        out += m_lineEnding;
    }
    return out;
}

QList<IniDocument::Range> IniDocument::rangesOf(const QString& section) const {
    QList<Range> ranges;
    Range current;  // the nameless head section
    bool open = section.isEmpty();
    for (int i = 0; i < m_lines.size(); ++i) {
        const QStringView raw(m_lines.at(i));
        if (!isHeader(raw)) continue;
        if (open) {
            current.end = i;
            ranges.append(current);
        }
        current = Range{i, i + 1, i + 1};
        open = !section.isEmpty() && sameName(classify(raw).name, section);
    }
    if (open) {
        current.end = int(m_lines.size());
        ranges.append(current);
    }
    return ranges;
}

bool IniDocument::findSection(const QString& section, LineCursor& body, qsizetype& lines) const {
    LineCursor cursor = firstLine();
    bool open = section.isEmpty();
    if (open) body = cursor;
    lines = 0;
    QStringView raw;
    while (cursor.next(raw)) {
        if (!isHeader(raw)) {
            if (open) ++lines;
            continue;
        }
        if (open) return true;
        if (!section.isEmpty() && sameName(classify(raw).name, section)) {
            open = true;
            body = cursor;
        }
    }
    return open;
}

QStringList IniDocument::sectionNames() const {
    // The headers counted first, so the table of names is made once at its size.
    qsizetype headers = 0;
    {
        LineCursor cursor = firstLine();
        QStringView raw;
        while (cursor.next(raw))
            if (isHeader(raw)) ++headers;
    }
    QStringList names;
    names.reserve(headers);
    auto seen = firstNames(headers, [&names](int index) { return QStringView(names.at(index)); });
    QStringView batch[decltype(seen)::kBatch];
    const auto accept = [&](int k) { names.append(batch[k].toString()); };
    LineCursor cursor = firstLine();
    QStringView raw;
    while (cursor.next(raw)) {
        if (!isHeader(raw)) continue;
        batch[seen.pending()] = classify(raw).name;
        seen.add(batch[seen.pending()], accept);
    }
    seen.flush(accept);
    return names;
}

bool IniDocument::hasSection(const QString& section) const {
    LineCursor body;
    qsizetype lines = 0;
    return findSection(section, body, lines);
}

QStringView IniDocument::unquoted(QStringView value) {
    if (value.size() >= 2) {
        const QChar first = value.at(0);
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

QList<QPair<QString, QString>> IniDocument::entries(const QString& section, ValueForm form) const {
    QList<QPair<QString, QString>> result;
    LineCursor cursor;
    qsizetype lines = 0;
    if (!findSection(section, cursor, lines)) return result;
    result.reserve(lines);
    auto seen = firstNames(lines, [&result](int index) { return QStringView(result.at(index).first); });
    Line batch[decltype(seen)::kBatch];
    const auto accept = [&](int k) {
        const QStringView value = form == ValueForm::Unquoted ? unquoted(batch[k].value) : batch[k].value;
        result.emplaceBack(batch[k].name.toString(), value.toString());
    };
    QStringView raw;
    for (qsizetype i = 0; i < lines && cursor.next(raw); ++i) {
        const Line line = classify(raw);
        if (line.kind != Line::Entry) continue;
        batch[seen.pending()] = line;
        seen.add(line.name, accept);
    }
    seen.flush(accept);
    return result;
}

QStringList IniDocument::keys(const QString& section) const {
    QStringList result;
    LineCursor cursor;
    qsizetype lines = 0;
    if (!findSection(section, cursor, lines)) return result;
    result.reserve(lines);
    auto seen = firstNames(lines, [&result](int index) { return QStringView(result.at(index)); });
    QStringView batch[decltype(seen)::kBatch];
    const auto accept = [&](int k) { result.append(batch[k].toString()); };
    QStringView raw;
    for (qsizetype i = 0; i < lines && cursor.next(raw); ++i) {
        const Line line = classify(raw);
        if (line.kind != Line::Entry) continue;
        batch[seen.pending()] = line.name;
        seen.add(line.name, accept);
    }
    seen.flush(accept);
    return result;
}

bool IniDocument::rawValue(const QString& section, const QString& key, QString& value) const {
    LineCursor cursor;
    qsizetype lines = 0;
    if (!findSection(section, cursor, lines)) return false;
    QStringView raw;
    for (qsizetype i = 0; i < lines && cursor.next(raw); ++i) {
        const Line line = classify(raw);
        if (line.kind == Line::Entry && sameName(line.name, key)) {
            value = line.value.toString();
            return true;
        }
    }
    return false;
}

void IniDocument::setValue(const QString& section, const QString& key, const QString& value) {
    materialise();
    const QList<Range> ranges = rangesOf(section);
    if (ranges.isEmpty()) {
        m_lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        m_lines.append(key + QLatin1Char('=') + value);
        return;
    }
    const Range& range = ranges.first();
    int lastEntry = range.header;
    for (int i = range.begin; i < range.end; ++i) {
        const Line line = classify(QStringView(m_lines.at(i)));
        if (line.kind != Line::Entry) continue;
        if (sameName(line.name, key)) {
            m_lines[i] = line.name.toString() + QLatin1Char('=') + value;
            return;
        }
        lastEntry = i;
    }
    m_lines.insert(lastEntry + 1, key + QLatin1Char('=') + value);
}

bool IniDocument::removeKey(const QString& section, const QString& key) {
    materialise();
    const QList<Range> ranges = rangesOf(section);
    if (ranges.isEmpty()) return false;
    bool removed = false;
    for (int i = ranges.first().end - 1; i >= ranges.first().begin; --i) {
        const Line line = classify(QStringView(m_lines.at(i)));
        if (line.kind == Line::Entry && sameName(line.name, key)) {
            m_lines.removeAt(i);
            removed = true;
        }
    }
    return removed;
}

bool IniDocument::removeSection(const QString& section) {
    materialise();
    const QList<Range> ranges = rangesOf(section);
    if (ranges.isEmpty()) return false;
    for (int r = ranges.size() - 1; r >= 0; --r) {
        const Range& range = ranges.at(r);
        const int from = range.header >= 0 ? range.header : range.begin;
        m_lines.erase(m_lines.begin() + from, m_lines.begin() + range.end);
    }
    return true;
}
