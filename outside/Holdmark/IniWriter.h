#pragma once

#include <QList>
#include <QString>
#include <QVariant>

namespace Holdmark {

// The vendor's INI writer. Values set on a writer are stored in its file when
// the writer is destroyed (or flushed), under their section and key, in a form
// that the profile-string reader gives back unchanged as text: a value with
// surrounding blanks, or one wrapped in a matching pair of quotes, is written
// in double quotes so the reader's trimming and unquoting restore it.
// An existing file keeps its encoding, comments and other lines; a file the
// writer creates is UTF-16LE with a byte-order mark. Sections and keys compare
// without regard to case. Not thread-safe: one writer is used by one thread.
class IniWriter {
public:
    // iniFilePath: the file to write; it need not exist (it and its folder
    // are created on the first write).
    explicit IniWriter(const QString& iniFilePath);
    // Writes what is still staged, as flush() does; errors are dropped.
    ~IniWriter();
    IniWriter(const IniWriter&) = delete;
    IniWriter& operator=(const IniWriter&) = delete;

    // Stages key = value's text in section; a later value of the same section
    // and key replaces it. False, and nothing staged, when the value cannot
    // be stored so that it reads back unchanged: a section or key that is
    // empty, holds a line break, a section holding "]", a key holding "=" or
    // beginning with "[" or ";", a value holding a line break, or a value
    // with no text form.
    bool setValue(const QString& section, const QString& key, const QVariant& value);
    // Writes every staged value into the file now, in the order staged, and
    // clears the stage. False when the file could not be written (see
    // errorString); the values not written are dropped.
    bool flush();
    // The reason of the last failure (empty when none).
    QString errorString() const { return m_error; }
    QString fileName() const { return m_file; }

    // The text written for value so that the reader gives value back.
    static QString storedForm(const QString& value);

private:
    struct Entry {
        QString section;
        QString key;
        QString text;
    };
    QString m_file;
    QList<Entry> m_staged;
    QString m_error;
};

}  // namespace Holdmark
