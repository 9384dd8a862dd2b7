#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The profile-string calls over INI files: sections and keys compare without
// regard to case; values are read with surrounding blanks removed and one pair
// of matching surrounding quotes (" or ') stripped. Files are read by their
// byte-order mark (UTF-16LE/BE or UTF-8) and otherwise as UTF-8, or as 8-bit
// "ANSI" text when they are not valid UTF-8. Reading never fails: a missing,
// unreadable, oddly encoded or truncated file gives what it holds or the
// default. Writes are read-modify-write under a lock shared by all processes
// and replace the file atomically; they keep the file's encoding, comments and
// other lines.
class IniDocument;

class ProfileIni {
public:
    enum class NewFileEncoding {
        Utf8,     // a file created by a write is UTF-8 without mark
        Utf16LE,  // a file created by a write is UTF-16LE with mark
    };

    // The value of key in section, or defaultValue (trailing blanks removed)
    // when the file, section or key is missing. With bufferChars > 0 the
    // result is cut to bufferChars - 1 characters, as a caller's fixed buffer
    // of that size would cut it; 0 returns the whole value.
    static QString getString(const QString& file, const QString& section, const QString& key,
                             const QString& defaultValue, int bufferChars = 0);
    // Names of the file's sections in order, each once.
    static QStringList getSectionNames(const QString& file);
    // Keys of the section in order, each once (comments excluded).
    static QStringList getKeys(const QString& file, const QString& section);
    // (key, value) pairs of the section, values as getString returns them.
    static QList<QPair<QString, QString>> getSection(const QString& file, const QString& section);

    // Writes key=value into section, creating the file (in newFileEncoding),
    // its folder and the section as needed. Section and key are trimmed; a
    // section or key that is empty, or that holds a line break, a section
    // containing "]", a key containing "=" or beginning with "[" or ";", and a
    // value holding a line break are refused (they would change other lines).
    static bool writeString(const QString& file, const QString& section, const QString& key, const QString& value,
                            NewFileEncoding newFileEncoding = NewFileEncoding::Utf8, QString* error = nullptr);
    // writeString's rules on a document in memory, for a caller that writes
    // the file itself: false (document unchanged) for what writeString
    // refuses.
    static bool setString(IniDocument& document, const QString& section, const QString& key, const QString& value,
                          QString* error = nullptr);
    // Removes the key from the section. True when the key is gone afterwards
    // (also when it was never there); a missing file is not created.
    static bool deleteKey(const QString& file, const QString& section, const QString& key, QString* error = nullptr);
    // Removes the section with all its keys; true when it is gone afterwards.
    static bool deleteSection(const QString& file, const QString& section, QString* error = nullptr);
};
