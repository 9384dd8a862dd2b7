#include "profileini/IniFileReader.h"

#include "profileini/IniFirstNames.h"
#include "profileini/IniLine.h"

#include <algorithm>

namespace {

// The lines of a block without their endings (LF, CR LF or a lone CR; a
// last line without an ending counts). Blocks end after a line ending, so
// splitting each block gives the lines of the whole text.
class BlockLines {
public:
    explicit BlockLines(QStringView block)
        : m_at(reinterpret_cast<const char16_t*>(block.data())), m_end(m_at + block.size()) {}
    bool next(QStringView& line) { return IniLine::nextLine(m_at, m_end, line); }

private:
    const char16_t* m_at;
    const char16_t* m_end;
};

// Hands the lines of the file's first section of the name (the lines before
// the first header for "") to sink: sink.line(raw) for each (false once the
// sink has what it needs); sink.blockEnd(reader, bytesBefore, open) after
// each block, whose lines' views end with it (bytesBefore: what had been
// read before the block; open: whether the section goes on after it); and
// sink.reset() when what it gathered must be dropped (the file is read
// again, or cannot be read). False when the file has no such section or
// cannot be read.
template <typename Sink>
bool scanSection(IniTextReader& reader, const QString& section, Sink& sink) {
    bool open = section.isEmpty(), found = open, done = false;
    qint64 blockStart = 0;
    QStringView block;
    for (;;) {
        const IniTextReader::Step step = reader.next(block);
        if (step == IniTextReader::Step::End) break;
        if (step == IniTextReader::Step::Failed) {
            sink.reset();
            return false;
        }
        if (step == IniTextReader::Step::Restart) {
            sink.reset();
            open = found = section.isEmpty();
            done = false;
            blockStart = 0;
            continue;
        }
        if (done) {
            // Read on only while later bytes can still change the text.
            if (!reader.laterBytesMatter()) break;
            continue;
        }
        BlockLines lines(block);
        QStringView raw;
        const qint64 bytesBefore = blockStart;
        blockStart = reader.bytesRead();
        while (!done && lines.next(raw)) {
            if (IniLine::isHeader(raw)) {
                if (open) {
                    open = false;
                    done = true;
                } else if (!section.isEmpty() && IniLine::sameName(IniLine::classify(raw).name, section)) {
                    open = found = true;
                }
                continue;
            }
            if (open && !sink.line(raw)) {
                open = false;
                done = true;
            }
        }
        sink.blockEnd(reader, bytesBefore, open);
    }
    return found;
}

// How many entries a section will hold, guessed after its first block: as
// many again for each block's worth of bytes left in the file, at most 64
// times the first block's (a guess early in a long file of many sections
// must not reserve for all of it). bytesBefore is what had been read before
// the block.
qsizetype guessEntries(qsizetype entries, const IniTextReader& reader, qint64 bytesBefore) {
    constexpr double kMostBlocks = 64;
    const qint64 taken = reader.bytesRead() - bytesBefore;
    const qint64 left = reader.fileSize() - bytesBefore;
    if (entries <= 0 || taken <= 0 || left <= taken) return entries;
    return qsizetype(double(entries) * std::min(double(left) / double(taken), kMostBlocks));
}

// The first occurrence of each name of a list, by its index in that list.
template <typename List, typename NameOf>
struct ListNames {
    const List* list;
    NameOf nameOf;
    QStringView operator()(int index) const { return nameOf(list->at(index)); }
};

struct EntryName {
    QStringView operator()(const QPair<QString, QString>& entry) const { return entry.first; }
};
struct KeyName {
    QStringView operator()(const QString& key) const { return key; }
};

using Entries = QList<QPair<QString, QString>>;

class EntriesSink {
public:
    explicit EntriesSink(IniDocument::ValueForm form) : m_form(form), m_seen(16, ListNames<Entries, EntryName>{&m_result, {}}) {}
    bool line(QStringView raw) {
        const IniLine line = IniLine::classify(raw);
        if (line.kind != IniLine::Entry) return true;
        m_batch[m_seen.pending()] = line;
        m_seen.add(line.name, [this](int k) { accept(k); });
        return true;
    }
    void blockEnd(const IniTextReader& reader, qint64 bytesBefore, bool open) {
        m_seen.flush([this](int k) { accept(k); });
        if (m_guessed || m_result.isEmpty() || !open) return;
        m_guessed = true;
        const qsizetype guess = guessEntries(m_result.size(), reader, bytesBefore);
        m_result.reserve(guess);
        m_seen.reserve(guess);
    }
    void reset() {
        m_result.clear();
        m_seen.clear();
        m_guessed = false;
    }
    Entries take() { return std::move(m_result); }

private:
    void accept(int k) {
        const IniLine& line = m_batch[k];
        const QStringView value = m_form == IniDocument::ValueForm::Unquoted ? IniDocument::unquoted(line.value) : line.value;
        m_result.emplaceBack(line.name.toString(), value.toString());
    }
    IniDocument::ValueForm m_form;
    Entries m_result;
    IniFirstNames<ListNames<Entries, EntryName>> m_seen;
    IniLine m_batch[IniFirstNames<ListNames<Entries, EntryName>>::kBatch];
    bool m_guessed = false;
};

class KeysSink {
public:
    KeysSink() : m_seen(16, ListNames<QStringList, KeyName>{&m_result, {}}) {}
    bool line(QStringView raw) {
        const IniLine line = IniLine::classify(raw);
        if (line.kind != IniLine::Entry) return true;
        m_batch[m_seen.pending()] = line.name;
        m_seen.add(line.name, [this](int k) { m_result.append(m_batch[k].toString()); });
        return true;
    }
    void blockEnd(const IniTextReader& reader, qint64 bytesBefore, bool open) {
        m_seen.flush([this](int k) { m_result.append(m_batch[k].toString()); });
        if (m_guessed || m_result.isEmpty() || !open) return;
        m_guessed = true;
        const qsizetype guess = guessEntries(m_result.size(), reader, bytesBefore);
        m_result.reserve(guess);
        m_seen.reserve(guess);
    }
    void reset() {
        m_result.clear();
        m_seen.clear();
        m_guessed = false;
    }
    QStringList take() { return std::move(m_result); }

private:
    QStringList m_result;
    IniFirstNames<ListNames<QStringList, KeyName>> m_seen;
    QStringView m_batch[IniFirstNames<ListNames<QStringList, KeyName>>::kBatch];
    bool m_guessed = false;
};

class ValueSink {
public:
    explicit ValueSink(const QString& key) : m_key(key) {}
    bool line(QStringView raw) {
        const IniLine line = IniLine::classify(raw);
        if (line.kind != IniLine::Entry || !IniLine::sameName(line.name, m_key)) return true;
        m_value = line.value.toString();
        m_found = true;
        return false;
    }
    void blockEnd(const IniTextReader&, qint64, bool) {}
    void reset() {
        m_found = false;
        m_value.clear();
    }
    bool found() const { return m_found; }
    QString value() const { return m_value; }

private:
    const QString& m_key;
    QString m_value;
    bool m_found = false;
};

}  // namespace

QList<QPair<QString, QString>> IniFileReader::entries(const QString& path, const QString& section,
                                                      IniDocument::ValueForm form, qsizetype pieceBytes) {
    IniTextReader reader(path, pieceBytes);
    EntriesSink sink(form);
    scanSection(reader, section, sink);
    return sink.take();
}

QStringList IniFileReader::keys(const QString& path, const QString& section, qsizetype pieceBytes) {
    IniTextReader reader(path, pieceBytes);
    KeysSink sink;
    scanSection(reader, section, sink);
    return sink.take();
}

bool IniFileReader::rawValue(const QString& path, const QString& section, const QString& key, QString& value,
                             qsizetype pieceBytes) {
    IniTextReader reader(path, pieceBytes);
    ValueSink sink(key);
    if (!scanSection(reader, section, sink) || !sink.found()) return false;
    value = sink.value();
    return true;
}

QStringList IniFileReader::sectionNames(const QString& path, qsizetype pieceBytes) {
    IniTextReader reader(path, pieceBytes);
    QStringList names;
    auto seen = iniFirstNames(16, ListNames<QStringList, KeyName>{&names, {}});
    QStringView batch[decltype(seen)::kBatch];
    const auto accept = [&](int k) { names.append(batch[k].toString()); };
    bool guessed = false;
    qint64 blockStart = 0;
    QStringView block;
    for (;;) {
        const IniTextReader::Step step = reader.next(block);
        if (step == IniTextReader::Step::End) break;
        if (step == IniTextReader::Step::Failed) return QStringList();
        if (step == IniTextReader::Step::Restart) {
            names.clear();
            seen.clear();
            guessed = false;
            blockStart = 0;
            continue;
        }
        const qint64 bytesBefore = blockStart;
        blockStart = reader.bytesRead();
        BlockLines lines(block);
        QStringView raw;
        while (lines.next(raw)) {
            if (!IniLine::isHeader(raw)) continue;
            batch[seen.pending()] = IniLine::classify(raw).name;
            seen.add(batch[seen.pending()], accept);
        }
        seen.flush(accept);
        if (!guessed && !names.isEmpty()) {
            guessed = true;
            const qsizetype guess = guessEntries(names.size(), reader, bytesBefore);
            names.reserve(guess);
            seen.reserve(guess);
        }
    }
    return names;
}
