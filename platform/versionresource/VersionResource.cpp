/*
 * Reads the fixed version numbers of a program file and formats them as text. The bytes come from
 * a mapped file, a full read or a caller's array, and all three end in the same routine, which
 * picks the PE or the ELF path by the leading bytes. Both paths yield a block of the same shape
 * that one function decodes, with the byte order passed along. The numbers are copied out before
 * the file's bytes are released.
 */
#include "versionresource/VersionResource.h"

#include "versionresource/ByteView.h"
#include "versionresource/ElfVersionSection.h"
#include "versionresource/PeVersionResource.h"
#include "versionresource/VersionInfoBlock.h"

#include <QFile>

#include <functional>

namespace {

const uint32_t kSignature = 0xFEEF04BDu;
// 13 words of 32 bits, 52 bytes in all.
const qint64 kFixedInfoSize = 13 * 4;

// Reads the four version words of a VS_FIXEDFILEINFO-shaped block.
bool readFixedInfo(const ByteView& bytes, bool bigEndian, VersionResource::FixedFileInfo& info) {
    uint32_t signature = 0;
    // The whole block must be present, so the four reads below cannot fail and their results need
    // no test. The signature only matches when read in the right byte order.
    if (!bytes.has(0, kFixedInfoSize) || !bytes.u32(0, signature, bigEndian) || signature != kSignature) return false;
    VersionResource::FixedFileInfo read;
    bytes.u32(8, read.fileVersionMS, bigEndian);
    bytes.u32(12, read.fileVersionLS, bigEndian);
    bytes.u32(16, read.productVersionMS, bigEndian);
    bytes.u32(20, read.productVersionLS, bigEndian);
    // Assigned at the end, so info keeps its old content when the block is refused.
    info = read;
    return true;
}

// The root block of a PE file's version resource, keyed "VS_VERSION_INFO".
bool peRoot(const ByteView& file, VersionInfoBlock& root) {
    ByteView versionInfo;
    return PeVersionResource::find(file, versionInfo) && VersionInfoBlock::parse(versionInfo, root) &&
           root.key() == QLatin1String("VS_VERSION_INFO");
}

bool readFromView(const ByteView& file, VersionResource::FixedFileInfo& info) {
    // A file that starts as PE is judged by that path alone; a failure there does not fall through
    // to ELF.
    if (PeVersionResource::looksLikePe(file)) {
        VersionInfoBlock root;
        return peRoot(file, root) && readFixedInfo(root.value(), false, info);
    }
    ByteView section;
    bool bigEndian = false;
    return ElfVersionSection::find(file, section, bigEndian) && readFixedInfo(section, bigEndian, info);
}

// Maps the file and runs reader on its bytes.
bool withFile(const QString& filePath, const std::function<bool(const ByteView&)>& reader) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0) return false;
    uchar* mapped = file.map(0, file.size());
    if (mapped) {
        // The view is valid only until unmap, so the reader has to finish and keep no pointer into
        // it.
        const bool result = reader(ByteView(mapped, file.size()));
        file.unmap(mapped);
        return result;
    }
    const QByteArray bytes = file.readAll();  // files that cannot be mapped (pipes, some file systems)
    return reader(ByteView(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size()));
}

}  // namespace

bool VersionResource::read(const QString& filePath, FixedFileInfo& info) {
    return withFile(filePath, [&info](const ByteView& file) { return readFromView(file, info); });
}

bool VersionResource::readBytes(const QByteArray& bytes, FixedFileInfo& info) {
    return readFromView(ByteView(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size()), info);
}

QString VersionResource::versionText(uint32_t ms, uint32_t ls) {
    return QStringLiteral("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xFFFF).arg(ls >> 16).arg(ls & 0xFFFF);
}

QString VersionResource::fileVersion(const QString& filePath) {
    FixedFileInfo info;
    if (!read(filePath, info)) return QString();
    return versionText(info.fileVersionMS, info.fileVersionLS);
}
