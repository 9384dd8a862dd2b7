#include "profileini/IniDocument.h"

#include <vector>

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

bool sameName(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The names seen so far, compared as sameName compares them (each UTF-16
// unit case-folded). Open addressing over views into the document's lines:
// one look-up per name and no allocation per name, so listing a section of
// any length takes time in proportion to it.
class NameSet {
public:
    explicit NameSet(qsizetype expected) {
        size_t size = 16;
        while (size < size_t(expected) * 2) size *= 2;
        m_slots.assign(size, Slot{});
        m_names.reserve(size_t(expected));
    }
    // False when an equal name was inserted before.
    bool insert(QStringView name) {
        if (m_names.size() * 2 >= m_slots.size()) grow();
        const uint32_t hash = hashOf(name);
        size_t at = hash & (m_slots.size() - 1);
        // The slot keeps the hash, so only a name of the same hash is read.
        for (; m_slots[at].index >= 0; at = (at + 1) & (m_slots.size() - 1))
            if (m_slots[at].hash == hash && sameName(m_names[size_t(m_slots[at].index)], name)) return false;
        m_slots[at] = Slot{hash, int(m_names.size())};
        m_names.push_back(name);
        return true;
    }

private:
    struct Slot {
        uint32_t hash = 0;
        int index = -1;  // into m_names, -1 for a free slot
    };
    static uint32_t hashOf(QStringView name) {
        uint64_t h = 1469598103934665603ull;
        for (const QChar c : name) h = (h ^ c.toCaseFolded().unicode()) * 1099511628211ull;
        // Mixed, so that names differing only in their last characters do
        // not fill neighbouring slots.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return uint32_t(h);
    }
    void grow() {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        for (const Slot& slot : old) {
            if (slot.index < 0) continue;
            size_t at = slot.hash & (m_slots.size() - 1);
            while (m_slots[at].index >= 0) at = (at + 1) & (m_slots.size() - 1);
            m_slots[at] = slot;
        }
    }
    std::vector<Slot> m_slots;
    std::vector<QStringView> m_names;
};

}  // namespace

IniDocument IniDocument::parse(const QString& text) {
    IniDocument document;
    if (text.contains(QLatin1String("\r\n")))
        document.m_lineEnding = QStringLiteral("\r\n");
    else if (text.contains(QLatin1Char('\n')))
        document.m_lineEnding = QStringLiteral("\n");
    // Lines end at CR LF, LF or a lone CR; they stay in the text as spans
    // until an edit needs them as strings of their own.
    document.m_text = text;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
        document.m_spans.emplace_back(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    if (start < text.size()) document.m_spans.emplace_back(start, text.size() - start);
    return document;
}

int IniDocument::lineCount() const { return m_edited ? int(m_lines.size()) : int(m_spans.size()); }

QStringView IniDocument::line(int i) const {
    if (m_edited) return QStringView(m_lines.at(i));
    return QStringView(m_text).mid(m_spans[size_t(i)].first, m_spans[size_t(i)].second);
}

void IniDocument::materialise() {
    if (m_edited) return;
    m_lines.clear();
    m_lines.reserve(qsizetype(m_spans.size()));
    for (int i = 0; i < int(m_spans.size()); ++i) m_lines.append(line(i).toString());
    m_spans.clear();
    m_text.clear();
    m_edited = true;
}

QString IniDocument::serialise() const {
    if (lineCount() == 0) return QString();
    QString out;
    for (int i = 0; i < lineCount(); ++i) {
        out += line(i);
        out += m_lineEnding;
    }
    return out;
}

QList<IniDocument::Range> IniDocument::rangesOf(const QString& section) const {
    QList<Range> ranges;
    Range current;  // the nameless head section
    QString currentName;
    bool open = section.isEmpty();
    for (int i = 0; i < lineCount(); ++i) {
        // Cheap test first: only lines starting with "[" (after blanks) are headers.
        const QStringView raw = line(i);
        int first = 0;
        while (first < raw.size() && raw.at(first).isSpace()) ++first;
        if (first >= raw.size() || raw.at(first) != QLatin1Char('[')) continue;
        const Line line = classify(raw);
        if (open) {
            current.end = i;
            ranges.append(current);
        }
        current = Range{i, i + 1, i + 1};
        open = !section.isEmpty() && sameName(line.name, section);
    }
    if (open) {
        current.end = lineCount();
        ranges.append(current);
    }
    return ranges;
}

QStringList IniDocument::sectionNames() const {
    // The header lines first, so the table of names is made once at its size.
    std::vector<int> headers;
    for (int i = 0; i < lineCount(); ++i) {
        const QStringView raw = line(i);
        int first = 0;
        while (first < raw.size() && raw.at(first).isSpace()) ++first;
        if (first < raw.size() && raw.at(first) == QLatin1Char('[')) headers.push_back(i);
    }
    QStringList names;
    names.reserve(qsizetype(headers.size()));
    NameSet seen(qsizetype(headers.size()));
    for (const int i : headers) {
        const QStringView name = classify(line(i)).name;
        if (seen.insert(name)) names.append(name.toString());
    }
    return names;
}

bool IniDocument::hasSection(const QString& section) const { return !rangesOf(section).isEmpty(); }

QList<QPair<QString, QString>> IniDocument::entries(const QString& section) const {
    QList<QPair<QString, QString>> result;
    const QList<Range> ranges = rangesOf(section);
    if (ranges.isEmpty()) return result;
    const int lines = ranges.first().end - ranges.first().begin;
    NameSet seen(lines);
    result.reserve(lines);
    for (int i = ranges.first().begin; i < ranges.first().end; ++i) {
        const Line line = classify(this->line(i));
        if (line.kind != Line::Entry || !seen.insert(line.name)) continue;
        result.append(qMakePair(line.name.toString(), line.value.toString()));
    }
    return result;
}

QStringList IniDocument::keys(const QString& section) const {
    QStringList result;
    for (const auto& entry : entries(section)) result.append(entry.first);
    return result;
}

bool IniDocument::rawValue(const QString& section, const QString& key, QString& value) const {
    const QList<Range> ranges = rangesOf(section);
    if (ranges.isEmpty()) return false;
    for (int i = ranges.first().begin; i < ranges.first().end; ++i) {
        const Line line = classify(this->line(i));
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
        const Line line = classify(this->line(i));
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
        const Line line = classify(this->line(i));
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
