#include "profileini/IniDocument.h"

#include <QSet>

namespace {

struct Line {
    enum Kind { Blank, Comment, Section, Entry } kind = Blank;
    QString name;   // section name or key
    QString value;  // entry value after "=", trimmed
};

// How the profile functions read one line: leading and trailing blanks are
// ignored, ";" starts a comment, "[" a section header (name up to the last
// "]"), anything else is a key with an optional "=value".
Line classify(const QString& raw) {
    Line line;
    const QString text = raw.trimmed();
    if (text.isEmpty()) return line;
    if (text.at(0) == QLatin1Char(';')) {
        line.kind = Line::Comment;
        return line;
    }
    if (text.at(0) == QLatin1Char('[')) {
        const int close = text.lastIndexOf(QLatin1Char(']'));
        line.kind = Line::Section;
        line.name = (close > 0 ? text.mid(1, close - 1) : text.mid(1)).trimmed();
        return line;
    }
    line.kind = Line::Entry;
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq < 0) {
        line.name = text;
    } else {
        line.name = text.left(eq).trimmed();
        line.value = text.mid(eq + 1).trimmed();
    }
    return line;
}

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// A name in the form that sameName compares: equal for names that sameName
// takes as the same, so sets of names find each in one hashed look-up.
QString foldedName(const QString& name)
{
    QString folded = name;
    for (QChar& c : folded) c = c.toCaseFolded();
    return folded;
}

}  // namespace

IniDocument IniDocument::parse(const QString& text) {
    IniDocument document;
    if (text.contains(QLatin1String("\r\n")))
        document.m_lineEnding = QStringLiteral("\r\n");
    else if (text.contains(QLatin1Char('\n')))
        document.m_lineEnding = QStringLiteral("\n");
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    document.m_lines = normalised.split(QLatin1Char('\n'));
    if (!document.m_lines.isEmpty() && document.m_lines.last().isEmpty()) document.m_lines.removeLast();
    return document;
}

QString IniDocument::serialise() const {
    if (m_lines.isEmpty()) return QString();
    return m_lines.join(m_lineEnding) + m_lineEnding;
}

QList<IniDocument::Range> IniDocument::rangesOf(const QString& section) const {
    QList<Range> ranges;
    Range current;  // the nameless head section
    QString currentName;
    bool open = section.isEmpty();
    for (int i = 0; i < m_lines.size(); ++i) {
        // Cheap test first: only lines starting with "[" (after blanks) are headers.
        const QString& raw = m_lines.at(i);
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
        current.end = m_lines.size();
        ranges.append(current);
    }
    return ranges;
}

QStringList IniDocument::sectionNames() const {
    QStringList names;
    QSet<QString> seen;  // folded names: one look-up a header, not one a name
    for (const QString& raw : m_lines) {
        int first = 0;
        while (first < raw.size() && raw.at(first).isSpace()) ++first;
        if (first >= raw.size() || raw.at(first) != QLatin1Char('[')) continue;
        const QString name = classify(raw).name;
        const qsizetype before = seen.size();
        seen.insert(foldedName(name));
        if (seen.size() != before) names.append(name);
    }
    return names;
}

bool IniDocument::hasSection(const QString& section) const { return !rangesOf(section).isEmpty(); }

QList<QPair<QString, QString>> IniDocument::entries(const QString& section) const {
    QList<QPair<QString, QString>> result;
    const QList<Range> ranges = rangesOf(section);
    if (ranges.isEmpty()) return result;
    QSet<QString> seen;  // folded keys
    for (int i = ranges.first().begin; i < ranges.first().end; ++i) {
        const Line line = classify(m_lines.at(i));
        if (line.kind != Line::Entry) continue;
        const qsizetype before = seen.size();
        seen.insert(foldedName(line.name));
        if (seen.size() == before) continue;
        result.append(qMakePair(line.name, line.value));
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
        Line line = classify(m_lines.at(i));
        if (line.kind == Line::Entry && sameName(line.name, key)) {
            value = line.value;
            return true;
        }
    }
    return false;
}

void IniDocument::setValue(const QString& section, const QString& key, const QString& value) {
    const QList<Range> ranges = rangesOf(section);
    if (ranges.isEmpty()) {
        m_lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        m_lines.append(key + QLatin1Char('=') + value);
        return;
    }
    const Range& range = ranges.first();
    int lastEntry = range.header;
    for (int i = range.begin; i < range.end; ++i) {
        const Line line = classify(m_lines.at(i));
        if (line.kind != Line::Entry) continue;
        if (sameName(line.name, key)) {
            m_lines[i] = line.name + QLatin1Char('=') + value;
            return;
        }
        lastEntry = i;
    }
    m_lines.insert(lastEntry + 1, key + QLatin1Char('=') + value);
}

bool IniDocument::removeKey(const QString& section, const QString& key) {
    const QList<Range> ranges = rangesOf(section);
    if (ranges.isEmpty()) return false;
    bool removed = false;
    for (int i = ranges.first().end - 1; i >= ranges.first().begin; --i) {
        const Line line = classify(m_lines.at(i));
        if (line.kind == Line::Entry && sameName(line.name, key)) {
            m_lines.removeAt(i);
            removed = true;
        }
    }
    return removed;
}

bool IniDocument::removeSection(const QString& section) {
    const QList<Range> ranges = rangesOf(section);
    if (ranges.isEmpty()) return false;
    for (int r = ranges.size() - 1; r >= 0; --r) {
        const Range& range = ranges.at(r);
        const int from = range.header >= 0 ? range.header : range.begin;
        m_lines.erase(m_lines.begin() + from, m_lines.begin() + range.end);
    }
    return true;
}
