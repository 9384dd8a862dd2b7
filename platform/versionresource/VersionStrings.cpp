/*
 * Looks up strings in a version resource by walking its tree of nested blocks. The raw block is
 * first copied out of the file, and the queries then work on that copy, reparsing it from the root
 * on each call. The translation list supplies language and code page pairs, and each pair names
 * the string table to search. Parsed blocks are views into the copy, so it must stay alive while
 * they are used.
 */
#include "versionresource/VersionStrings.h"

#include "versionresource/ByteView.h"
#include "versionresource/PeVersionResource.h"
#include "versionresource/VersionInfoBlock.h"

#include <QFile>

namespace {

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
qint64 align4(qint64 at) { return (at + 3) & ~qint64(3); }

ByteView viewOf(const QByteArray& bytes) {
    return ByteView(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
}

// The child of parent whose key equals key (case-insensitive).
bool childNamed(const VersionInfoBlock& parent, const QString& key, VersionInfoBlock& child) {
    const ByteView children = parent.childBytes();
    for (qint64 at = 0; at < children.size();) {
        uint16_t length = 0;
        const ByteView rest = children.sub(at, children.size() - at);
        // The length is read here as well because a parsed block does not expose it and the step
        // to the next sibling needs it. Requiring at least 6 also guarantees that the loop
        // advances.
        if (!rest.u16(0, length) || length < 6 || !VersionInfoBlock::parse(rest, child)) return false;
        if (child.key().compare(key, Qt::CaseInsensitive) == 0) return true;
        // A block's length leaves out the padding after it, so the next sibling starts at the
        // rounded position.
        at = align4(at + length);
    }
    return false;
}

bool rootOf(const QByteArray& block, VersionInfoBlock& root) {
    return VersionInfoBlock::parse(viewOf(block), root) && root.key() == QLatin1String("VS_VERSION_INFO");
}

// UTF-16LE text up to its first zero unit.
QString textOf(const ByteView& value) {
    QString text;
    uint16_t unit = 0;
    // Ends at the zero unit or at the end of the value, so text without a terminator is still
    // returned.
    for (qint64 at = 0; value.u16(at, unit) && unit != 0; at += 2) text.append(QChar(static_cast<char16_t>(unit)));
    return text;
}

}  // namespace

QByteArray VersionStrings::versionBlock(const QString& filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0) return QByteArray();
    QByteArray block;
    uchar* mapped = file.map(0, file.size());
    // Holds the bytes when mapping fails and must live as long as view, which only points at them.
    const QByteArray read = mapped ? QByteArray() : file.readAll();
    const ByteView view = mapped ? ByteView(mapped, file.size()) : viewOf(read);
    ByteView versionInfo;
    if (PeVersionResource::find(view, versionInfo)) {
        // A deep copy, needed because the mapping is released before returning.
        block = QByteArray(reinterpret_cast<const char*>(versionInfo.data()), versionInfo.size());
    }
    if (mapped) file.unmap(mapped);
    return block;
}

QList<VersionStrings::Translation> VersionStrings::translations(const QByteArray& block) {
    QList<Translation> result;
    VersionInfoBlock root, varInfo, var;
    if (!rootOf(block, root) || !childNamed(root, QStringLiteral("VarFileInfo"), varInfo) ||
        !childNamed(varInfo, QStringLiteral("Translation"), var)) {
        return result;
    }
    const ByteView pairs = var.value();
    uint16_t language = 0, codePage = 0;
    // Each pair takes 4 bytes: 09 04 B0 04 gives language 0x0409 and code page 0x04B0. An
    // incomplete pair at the end is ignored.
    for (qint64 at = 0; pairs.u16(at, language) && pairs.u16(at + 2, codePage); at += 4) {
        result.append(Translation{language, codePage});
    }
    return result;
}

bool VersionStrings::stringValue(const QByteArray& block, const Translation& translation, const QString& name,
                                 QString& value) {
    VersionInfoBlock root, fileInfo, table, entry;
    // Four hex digits each with leading zeros: 0x0409 and 0x04B0 give "040904b0". The case of the
    // digits does not matter to the lookup.
    const QString tableKey = QStringLiteral("%1%2")
                                 .arg(translation.language, 4, 16, QLatin1Char('0'))
                                 .arg(translation.codePage, 4, 16, QLatin1Char('0'));
    if (!rootOf(block, root) || !childNamed(root, QStringLiteral("StringFileInfo"), fileInfo) ||
        !childNamed(fileInfo, tableKey, table) || !childNamed(table, name, entry)) {
        return false;
    }
    // At most 511 UTF-16 units are returned. A string that is present but empty still counts as
    // found.
    value = textOf(entry.value()).left(511);
    return true;
}

bool VersionStrings::value(const QString& filePath, const QString& name, QString& value) {
    const QByteArray block = versionBlock(filePath);
    if (block.isEmpty()) return false;
    for (const Translation& translation : translations(block)) {
        // A translation whose table is absent or lacks the name is skipped in favour of the next.
        if (stringValue(block, translation, name, value)) return true;
    }
    return false;
}
