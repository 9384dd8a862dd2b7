#pragma once

#include <QHash>
#include <QString>

// A message library of the setup engine, read as data and never loaded as
// code. Format: UTF-8 text; the first line is "QUILLARY-STRINGTABLE 1"; each
// further line is "<id><TAB><text>" with id a decimal number 0..65535 and
// the escapes \n, \t and \\ in text. The build makes these files from
// MvQuillarySetup/resources/SetupRes.<lang>.txt as <bin>/<lang>/SetupRes.dll,
// the name a setup INI uses for its resource library.
class StringTableFile {
public:
    // Reads path; false (table empty) when the file is missing, too large
    // (over 4 MiB) or lacks the header. Malformed lines are skipped.
    bool load(const QString& path);
    // Parses file bytes as load does.
    bool parse(const QByteArray& bytes);
    bool isLoaded() const { return m_loaded; }
    // The text of id; empty when there is none.
    QString text(unsigned id) const { return m_texts.value(id); }
    int size() const { return m_texts.size(); }

private:
    QHash<unsigned, QString> m_texts;
    bool m_loaded = false;
};
