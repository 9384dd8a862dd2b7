#include "VersionInfoWriter.h"


namespace {

void putU16(QByteArray& out, quint16 value) {
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void putU32(QByteArray& out, quint32 value) {
    putU16(out, quint16(value & 0xFFFF));
    putU16(out, quint16(value >> 16));
}

void pad4(QByteArray& out) {
    while (out.size() % 4) out.append('\0');
}

QByteArray utf16z(const QString& text) {
    QByteArray out;
    for (QChar c : text) putU16(out, c.unicode());
    putU16(out, 0);
    return out;
}

// One block: length, value length, type, key, value, children (each part
// aligned to 4 bytes).
QByteArray node(const QString& key, quint16 type, const QByteArray& value, quint16 valueLength,
                const QList<QByteArray>& children) {
    QByteArray out(6, '\0');
    out.append(utf16z(key));
    pad4(out);
    out.append(value);
    for (const QByteArray& child : children) {
        pad4(out);
        out.append(child);
    }
    const quint16 length = quint16(out.size());
    out[0] = char(length & 0xFF);
    out[1] = char(length >> 8);
    out[2] = char(valueLength & 0xFF);
    out[3] = char(valueLength >> 8);
    out[4] = char(type & 0xFF);
    out[5] = char(type >> 8);
    return out;
}

}  // namespace

QByteArray VersionInfoWriter::block(const QList<QPair<QString, QString>>& strings) {
    QByteArray fixed;
    for (quint32 v : {0xFEEF04BDu, 0x00010000u, 0x00010000u, 0u, 0x00010000u, 0u, 0x3Fu, 0u, 0x00040004u, 1u, 0u, 0u, 0u})
        putU32(fixed, v);
    QList<QByteArray> texts;
    for (const auto& [name, value] : strings) {
        const QByteArray text = utf16z(value);
        texts << node(name, 1, text, quint16(text.size() / 2), {});
    }
    const QByteArray table = node(QStringLiteral("040904B0"), 1, QByteArray(), 0, texts);
    const QByteArray stringInfo = node(QStringLiteral("StringFileInfo"), 1, QByteArray(), 0, {table});
    QByteArray translation;
    putU16(translation, 0x0409);
    putU16(translation, 0x04B0);
    const QByteArray var = node(QStringLiteral("Translation"), 0, translation, 4, {});
    const QByteArray varInfo = node(QStringLiteral("VarFileInfo"), 1, QByteArray(), 0, {var});
    return node(QStringLiteral("VS_VERSION_INFO"), 0, fixed, quint16(fixed.size()), {stringInfo, varInfo});
}
