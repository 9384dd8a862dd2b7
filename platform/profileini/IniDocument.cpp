#include "profileini/IniDocument.h"

#include "profileini/IniFirstNames.h"
#include "profileini/IniLine.h"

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
        return IniLine::nextLine(m_at, m_end, line);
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
        if (!IniLine::isHeader(raw)) continue;
        if (open) {
            current.end = i;
            ranges.append(current);
        }
        current = Range{i, i + 1, i + 1};
        open = !section.isEmpty() && IniLine::sameName(IniLine::classify(raw).name, section);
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
        if (!IniLine::isHeader(raw)) {
            if (open) ++lines;
            continue;
        }
        if (open) return true;
        if (!section.isEmpty() && IniLine::sameName(IniLine::classify(raw).name, section)) {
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
            if (IniLine::isHeader(raw)) ++headers;
    }
    QStringList names;
    names.reserve(headers);
    auto seen = iniFirstNames(headers, [&names](int index) { return QStringView(names.at(index)); });
    QStringView batch[decltype(seen)::kBatch];
    const auto accept = [&](int k) { names.append(batch[k].toString()); };
    LineCursor cursor = firstLine();
    QStringView raw;
    while (cursor.next(raw)) {
        if (!IniLine::isHeader(raw)) continue;
        batch[seen.pending()] = IniLine::classify(raw).name;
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
    auto seen = iniFirstNames(lines, [&result](int index) { return QStringView(result.at(index).first); });
    IniLine batch[decltype(seen)::kBatch];
    const auto accept = [&](int k) {
        const QStringView value = form == ValueForm::Unquoted ? unquoted(batch[k].value) : batch[k].value;
        result.emplaceBack(batch[k].name.toString(), value.toString());
    };
    QStringView raw;
    for (qsizetype i = 0; i < lines && cursor.next(raw); ++i) {
        const IniLine line = IniLine::classify(raw);
        if (line.kind != IniLine::Entry) continue;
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
    auto seen = iniFirstNames(lines, [&result](int index) { return QStringView(result.at(index)); });
    QStringView batch[decltype(seen)::kBatch];
    const auto accept = [&](int k) { result.append(batch[k].toString()); };
    QStringView raw;
    for (qsizetype i = 0; i < lines && cursor.next(raw); ++i) {
        const IniLine line = IniLine::classify(raw);
        if (line.kind != IniLine::Entry) continue;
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
        const IniLine line = IniLine::classify(raw);
        if (line.kind == IniLine::Entry && IniLine::sameName(line.name, key)) {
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
        const IniLine line = IniLine::classify(QStringView(m_lines.at(i)));
        if (line.kind != IniLine::Entry) continue;
        if (IniLine::sameName(line.name, key)) {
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
        const IniLine line = IniLine::classify(QStringView(m_lines.at(i)));
        if (line.kind == IniLine::Entry && IniLine::sameName(line.name, key)) {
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
