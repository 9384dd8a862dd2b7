// INI files users and packages can write: the profile-INI document over the
// decoded bytes (UTF-16LE/BE with BOM or UTF-8), its look-ups and rewrite,
// and IniReader over the same file.
#include "FuzzInput.h"
#include "IniReader.h"
#include "encoding/Utf16Codec.h"
#include "profileini/IniDocument.h"
#include "profileini/ProfileIni.h"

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
    for (const QString& section : ProfileIni::getSectionNames(path)) ProfileIni::getSection(path, section);
    IniReader reader(path);
    (void)reader.value(QStringLiteral("Update"), QStringLiteral("Version"));
    return 0;
}
