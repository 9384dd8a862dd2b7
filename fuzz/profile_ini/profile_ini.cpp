// INI files users and packages can write: the profile-INI document over the
// decoded bytes (UTF-16LE/BE with BOM or UTF-8), its look-ups and rewrite,
// the same look-ups read from the file in small pieces (which must give what
// the document gives), and IniReader over the same file.
#include "FuzzInput.h"
#include "IniReader.h"
#include "encoding/Utf16Codec.h"
#include "profileini/IniDocument.h"
#include "profileini/IniFileReader.h"
#include "profileini/ProfileIni.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    IniDocument doc = IniDocument::parse(Utf16Codec::decode(bytes).text);
    for (const QString& section : doc.sectionNames()) {
        for (const QString& key : doc.keys(section)) {
            QString value;
            doc.rawValue(section, key, value);
        }
        doc.entries(section);
    }
    doc.setValue(QStringLiteral("Fuzz"), QStringLiteral("Key"), QStringLiteral("Value"));
    (void)doc.serialise();

    const QString path = FuzzInput::writeScratch("fuzz.ini", data, size);
    const IniDocument whole = IniDocument::parse(Utf16Codec::decode(bytes).text);
    // Pieces of 5 bytes cut every mark, character, line ending and header.
    constexpr qsizetype piece = 5;
    if (IniFileReader::sectionNames(path, piece) != whole.sectionNames()) abort();
    // A few sections and keys, so that a run stays quick however many the input has.
    const QStringList sections = whole.sectionNames().mid(0, 8) + QStringList{QString()};
    for (const QString& section : sections) {
        if (IniFileReader::entries(path, section, IniDocument::ValueForm::Unquoted, piece) !=
            whole.entries(section, IniDocument::ValueForm::Unquoted))
            abort();
        const QStringList keys = whole.keys(section);
        if (IniFileReader::keys(path, section, piece) != keys) abort();
        for (const QString& key : keys.mid(0, 8)) {
            QString value, expected;
            if (IniFileReader::rawValue(path, section, key, value, piece) != whole.rawValue(section, key, expected) ||
                value != expected)
                abort();
        }
    }
    for (const QString& section : ProfileIni::getSectionNames(path)) ProfileIni::getSection(path, section);
    IniReader reader(path);
    (void)reader.value(QStringLiteral("Update"), QStringLiteral("Version"));
    return 0;
}
