#include "PatchWrapperProbe.h"

#include "versionresource/VersionStrings.h"

#include <QFile>

const QString PatchWrapperProbe::kInternalName = QStringLiteral("MelverinQuelpatch.exe");

namespace {

bool namesWrapper(const QByteArray& block) {
    for (const VersionStrings::Translation& translation : VersionStrings::translations(block)) {
        QString value;
        if (VersionStrings::stringValue(block, translation, QStringLiteral("InternalName"), value) &&
            value.compare(PatchWrapperProbe::kInternalName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Looks for version blocks (the UTF-16 key "VS_VERSION_INFO" after the
// three length and type words, at a 4-byte boundary) in an ELF file.
bool elfNamesWrapper(const uchar* data, qint64 size) {
    static const QByteArray key = [] {
        QByteArray k;
        for (char c : QByteArrayLiteral("VS_VERSION_INFO")) {
            k.append(c);
            k.append('\0');
        }
        return k;
    }();
    const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(data), size);
    for (qint64 at = view.indexOf(key); at >= 0; at = view.indexOf(key, at + 2)) {
        const qint64 start = at - 6;
        if (start < 0 || start % 4 != 0) continue;
        const quint16 length = quint16(data[start] | (data[start + 1] << 8));
        if (length < 6 || start + length > size) continue;
        if (namesWrapper(QByteArray(reinterpret_cast<const char*>(data + start), length))) return true;
    }
    return false;
}

}  // namespace

bool PatchWrapperProbe::isPatchWrapper(const QString& filePath) {
    const QByteArray pe = VersionStrings::versionBlock(filePath);
    if (!pe.isEmpty()) return namesWrapper(pe);
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 4 || file.size() > kMaxBytes) return false;
    uchar* mapped = file.map(0, file.size());
    if (!mapped) return false;
    const bool elf = mapped[0] == 0x7F && mapped[1] == 'E' && mapped[2] == 'L' && mapped[3] == 'F';
    const bool found = elf && elfNamesWrapper(mapped, file.size());
    file.unmap(mapped);
    return found;
}
