/*
 * Serves reads and edits of INI files by section and key. Reads go straight to IniFileReader
 * without a lock taken here, and getString then unquotes, trims or cuts the result. Edits that go
 * to disk trim their names first and hand modify() a callback. modify() locks the file, parses it,
 * runs the callback on the document and replaces the file only if the callback returns true.
 * Nothing is kept between calls, so each one works from the file as it then stands.
 */
#include "profileini/ProfileIni.h"

#include "encoding/Utf16Codec.h"
#include "filelock/FileLock.h"
#include "profileini/IniDocument.h"
#include "profileini/IniFileReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

namespace {

void setError(QString* error, const QString& text) {
    // Callers pass their own error pointer straight through, so null has to be accepted here.
    if (error) *error = text;
}

// The copy lets getString assign the result back to the very string it was taken from.
QString unquoted(const QString& value) { return IniDocument::unquoted(value).toString(); }

bool hasLineBreak(const QString& text) { return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')); }

// Expects a trimmed name: one of blanks only would pass the empty test.
bool validSection(const QString& section, QString* error) {
    if (section.isEmpty() || hasLineBreak(section) || section.contains(QLatin1Char(']'))) {
        setError(error, QStringLiteral("ProfileIni: invalid section name \"%1\"").arg(section));
        return false;
    }
    return true;
}

bool validKey(const QString& key, QString* error) {
    // A key "a=b" with value "c" would give the line "a=b=c", which reads back as key "a" with
    // value "b=c". A leading "[" or ";" would turn the entry into a header or a comment. Blanks
    // before them would hide them from this test, so callers trim first.
    if (key.isEmpty() || hasLineBreak(key) || key.contains(QLatin1Char('=')) || key.startsWith(QLatin1Char('[')) ||
        key.startsWith(QLatin1Char(';'))) {
        setError(error, QStringLiteral("ProfileIni: invalid key name \"%1\"").arg(key));
        return false;
    }
    return true;
}

// Locks the file, reads it, lets change edit the document and writes it back
// in the encoding it was read in (a new or empty file in newFileEncoding).
// change returns false when nothing needs writing.
bool modify(const QString& file, ProfileIni::NewFileEncoding newFileEncoding,
            const std::function<bool(IniDocument&)>& change, QString* error) {
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        setError(error, QStringLiteral("ProfileIni: cannot create the folder of %1").arg(file));
        return false;
    }
    // Taken before the read and held until return, so that no other holder of the lock can write
    // between this read and the replacement and have its change lost.
    FileLock lock = FileLock::lockReplacedFile(file);
    if (!lock.isLocked()) {
        setError(error, QStringLiteral("ProfileIni: %1").arg(lock.errorString()));
        return false;
    }
    QFile reader(file);
    if (!reader.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("ProfileIni: cannot read %1: %2").arg(file, reader.errorString()));
        return false;
    }
    const QByteArray bytes = reader.readAll();
    // Closed before the file is replaced below, since on Windows an open handle can prevent that.
    reader.close();

    const Utf16Codec::Decoded decoded = Utf16Codec::decode(bytes);
    IniDocument document = IniDocument::parse(decoded.text);
    if (!change(document)) {
        // A file that exists only because the lock made it is removed again, so a change that
        // writes nothing leaves no empty file behind. This still counts as success.
        if (lock.createdFile()) QFile::remove(file);
        return true;
    }

    Utf16Codec::Encoding encoding = decoded.encoding;
    bool withBom = decoded.hadBom;
    // Tests the bytes, not the text: a file holding just a byte-order mark is not empty and keeps
    // its encoding.
    if (bytes.isEmpty()) {
        const bool utf16 = newFileEncoding == ProfileIni::NewFileEncoding::Utf16LE;
        encoding = utf16 ? Utf16Codec::Encoding::Utf16LE : Utf16Codec::Encoding::Utf8;
        withBom = utf16;
    }
    const QString text = document.serialise();
    // Latin-1 ends at U+00FF, so a text with, say, U+20AC does not survive the round trip and
    // compares unequal.
    if (encoding == Utf16Codec::Encoding::Latin1 && QString::fromLatin1(text.toLatin1()) != text) {
        // The new text does not fit the 8-bit file: keep it whole as marked UTF-8.
        encoding = Utf16Codec::Encoding::Utf8;
        withBom = true;
    }
    QString writeError;
    if (!Utf16Codec::writeBytesAtomically(file, Utf16Codec::encode(text, encoding, withBom), &writeError)) {
        if (lock.createdFile()) QFile::remove(file);
        setError(error, QStringLiteral("ProfileIni: %1").arg(writeError));
        return false;
    }
    return true;
}

}  // namespace

QString ProfileIni::getString(const QString& file, const QString& section, const QString& key,
                              const QString& defaultValue, int bufferChars) {
    QString value;
    if (IniFileReader::rawValue(file, section, key, value)) {
        value = unquoted(value);
    } else {
        // The default is not unquoted and keeps its leading blanks: " 'a' " comes back as " 'a'".
        value = defaultValue;
        int end = value.size();
        while (end > 0 && value.at(end - 1).isSpace()) --end;
        value.truncate(end);
    }
    // One place is left for a terminating null: with bufferChars 5, "abcdef" becomes "abcd", and
    // with 1 the result is empty. Defaults are cut as well.
    if (bufferChars > 0 && value.size() > bufferChars - 1) value.truncate(bufferChars - 1);
    return value;
}

QStringList ProfileIni::getSectionNames(const QString& file) { return IniFileReader::sectionNames(file); }

QStringList ProfileIni::getKeys(const QString& file, const QString& section) {
    return IniFileReader::keys(file, section);
}

QList<QPair<QString, QString>> ProfileIni::getSection(const QString& file, const QString& section) {
    return IniFileReader::entries(file, section, IniDocument::ValueForm::Unquoted);
}

namespace {

// A trimmed section and key and a value that writing can hold without
// changing other lines.
bool validEntry(const QString& section, const QString& key, const QString& value, QString* error) {
    if (!validSection(section, error) || !validKey(key, error)) return false;
    if (hasLineBreak(value)) {
        setError(error, QStringLiteral("ProfileIni: the value of \"%1\" holds a line break").arg(key));
        return false;
    }
    return true;
}

}  // namespace

bool ProfileIni::writeString(const QString& file, const QString& section, const QString& key, const QString& value,
                             NewFileEncoding newFileEncoding, QString* error) {
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    if (!validEntry(sectionName, keyName, value, error)) return false;
    return modify(
        file, newFileEncoding,
        [&](IniDocument& document) {
            QString current;
            // Compared inside the callback, hence under the lock, and without unquoting; an equal
            // value leaves the file untouched.
            if (document.rawValue(sectionName, keyName, current) && current == value) return false;
            document.setValue(sectionName, keyName, value);
            return true;
        },
        error);
}

bool ProfileIni::setString(IniDocument& document, const QString& section, const QString& key, const QString& value,
                           QString* error) {
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    if (!validEntry(sectionName, keyName, value, error)) return false;
    // Unlike writeString, this sets the value even when it is unchanged, and takes no lock.
    document.setValue(sectionName, keyName, value);
    return true;
}

bool ProfileIni::deleteKey(const QString& file, const QString& section, const QString& key, QString* error) {
    // Checked first because modify() would create the folder and the file.
    if (!QFileInfo::exists(file)) return true;
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    // The result of removeKey decides whether the file is rewritten; the encoding given counts
    // only for an empty file.
    return modify(
        file, NewFileEncoding::Utf8, [&](IniDocument& document) { return document.removeKey(sectionName, keyName); },
        error);
}

bool ProfileIni::deleteSection(const QString& file, const QString& section, QString* error) {
    // Comes before the name check, so an empty name on a missing file still returns true.
    if (!QFileInfo::exists(file)) return true;
    const QString sectionName = section.trimmed();
    if (sectionName.isEmpty()) {
        setError(error, QStringLiteral("ProfileIni: invalid section name \"\""));
        return false;
    }
    return modify(
        file, NewFileEncoding::Utf8, [&](IniDocument& document) { return document.removeSection(sectionName); }, error);
}
