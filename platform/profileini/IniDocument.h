#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>


// The text of one INI file as the profile functions see it, kept line by line
// so that a change rewrites only the lines it touches (comments, blank lines
// and unknown lines stay). Sections and keys compare without regard to case;
// the first section of a name and the first key of a name in it count.
// Lines before the first section header form a nameless section ("").
class IniDocument {
public:
    static IniDocument parse(const QString& text);
    // The lines joined with the file's own line ending, ending with one.
    QString serialise() const;

    bool isEmpty() const;
    // Named sections in file order, each name once (its first spelling).
    QStringList sectionNames() const;
    bool hasSection(const QString& section) const;
    // Keys of the section in order, each once; empty when the section is absent.
    QStringList keys(const QString& section) const;
    // The text after the first "=" of the key's line, blanks trimmed (empty
    // for a line without "="); false when the section or key is absent.
    bool rawValue(const QString& section, const QString& key, QString& value) const;
    enum class ValueForm {
        Trimmed,   // the text after "=", blanks trimmed
        Unquoted,  // also one pair of matching surrounding quotes (" or ') removed
    };
    // (key, value) pairs of the section in order, first of each key.
    QList<QPair<QString, QString>> entries(const QString& section, ValueForm form = ValueForm::Trimmed) const;
    // A value without one pair of matching surrounding quotes (" or ').
    static QStringView unquoted(QStringView value);

    // Sets key=value: replaces the first line of the key (keeping the key's
    // spelling), else adds the line after the section's last entry, else adds
    // the section at the end.
    void setValue(const QString& section, const QString& key, const QString& value);
    // Removes every line of the key in the section; false when there was none.
    bool removeKey(const QString& section, const QString& key);
    // Removes every section of the name with its lines; false when there was none.
    bool removeSection(const QString& section);

private:
    struct Range {
        int header = -1;  // line of "[name]", -1 for the nameless head section
        int begin = 0;    // first line after the header
        int end = 0;      // one past the section's last line
    };
    class LineCursor;
    // The lines of the edited document (after materialise()).
    QList<Range> rangesOf(const QString& section) const;
    // A cursor at the first line, over the text or the edited lines.
    LineCursor firstLine() const;
    // Places body at the first line after the first header of section (the
    // top of the document for ""), and counts the lines up to the next
    // header; false when the document has no such section.
    bool findSection(const QString& section, LineCursor& body, qsizetype& lines) const;
    // Makes the lines strings of their own (before the first edit).
    void materialise();

    // A parsed document keeps only its text and reads it line by line in
    // place; the first edit splits it into m_lines. Reading a large file so
    // costs no string and no table a line.
    QString m_text;
    bool m_edited = false;
    QStringList m_lines;
    QString m_lineEnding = QStringLiteral("\r\n");
};
