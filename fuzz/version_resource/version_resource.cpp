// Program files the suite inspects before it trusts or starts them: the PE
// version resource and its string tables, the ELF version section, and the
// PE layout the embedded-signature check reads.
#include "FuzzInput.h"
#include "trust/AuthenticodeImage.h"
#include "versionresource/VersionResource.h"
#include "versionresource/VersionStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    VersionResource::FixedFileInfo info;
    VersionResource::readBytes(bytes, info);

    const QString path = FuzzInput::writeScratch("image.exe", data, size);
    const QByteArray block = VersionStrings::versionBlock(path);
    for (const VersionStrings::Translation& t : VersionStrings::translations(block)) {
        QString value;
        VersionStrings::stringValue(block, t, QStringLiteral("CompanyName"), value);
    }
    // The block on its own too, so the fuzzer can reach the string tables
    // without building a whole PE around them.
    for (const VersionStrings::Translation& t : VersionStrings::translations(bytes)) {
        QString value;
        VersionStrings::stringValue(bytes, t, QStringLiteral("FileVersion"), value);
    }

    AuthenticodeImage image;
    QString detail;
    if (image.open(path, &detail) == AuthenticodeImage::Status::Signed)
        image.digestMatches(path, image.signedData().left(64), &detail);
    return 0;
}
