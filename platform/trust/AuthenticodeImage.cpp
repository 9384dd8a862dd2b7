#include "trust/AuthenticodeImage.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace {

constexpr quint16 kWinCertRevision2 = 0x0200;
constexpr quint16 kWinCertRevision1 = 0x0100;
constexpr quint16 kWinCertTypePkcsSignedData = 0x0002;
constexpr int kSecurityDirectoryIndex = 4;
constexpr qint64 kMaxCertificateTable = 64 * 1024 * 1024;

struct SigFree {
    void operator()(X509_SIG* p) const { X509_SIG_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using SigPtr = std::unique_ptr<X509_SIG, SigFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

QByteArray readAt(QFile& file, qint64 offset, qint64 length) {
    if (offset < 0 || length < 0 || offset + length > file.size() || !file.seek(offset)) return QByteArray();
    QByteArray bytes = file.read(length);
    return bytes.size() == length ? bytes : QByteArray();
}

quint16 le16(const QByteArray& b, int at) {
    return quint16(quint8(b[at])) | quint16(quint8(b[at + 1])) << 8;
}
quint32 le32(const QByteArray& b, int at) {
    return quint32(le16(b, at)) | quint32(le16(b, at + 2)) << 16;
}

}  // namespace

AuthenticodeImage::Status AuthenticodeImage::open(const QString& path, QString* detail) {
    m_signedData.clear();
    m_ranges.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (detail) *detail = QStringLiteral("cannot open the file");
        return Status::NotPe;
    }
    const QByteArray dos = readAt(file, 0, 64);
    if (dos.size() != 64 || !dos.startsWith("MZ")) {
        if (detail) *detail = QStringLiteral("no DOS header");
        return Status::NotPe;
    }
    const qint64 peOffset = le32(dos, 0x3C);
    const QByteArray coff = readAt(file, peOffset, 24);
    if (coff.size() != 24 || !coff.startsWith(QByteArray("PE\0\0", 4))) {
        if (detail) *detail = QStringLiteral("no PE header");
        return Status::NotPe;
    }
    const qint64 optionalOffset = peOffset + 24;
    const qint64 optionalSize = le16(coff, 20);
    const QByteArray optional = readAt(file, optionalOffset, optionalSize);
    if (optional.size() < 2 || optional.size() != optionalSize) {
        if (detail) *detail = QStringLiteral("optional header out of bounds");
        return Status::Damaged;
    }
    const quint16 magic = le16(optional, 0);
    int rvaCountAt = 0;
    int directoriesAt = 0;
    if (magic == 0x10b) {
        rvaCountAt = 92;
        directoriesAt = 96;
    } else if (magic == 0x20b) {
        rvaCountAt = 108;
        directoriesAt = 112;
    } else {
        if (detail) *detail = QStringLiteral("unknown optional header magic");
        return Status::Damaged;
    }
    if (optional.size() < directoriesAt) {
        if (detail) *detail = QStringLiteral("optional header too short");
        return Status::Damaged;
    }
    const int entryAt = directoriesAt + kSecurityDirectoryIndex * 8;
    if (le32(optional, rvaCountAt) <= quint32(kSecurityDirectoryIndex) || optional.size() < entryAt + 8)
        return Status::Unsigned;

    const qint64 tableOffset = le32(optional, entryAt);
    const qint64 tableSize = le32(optional, entryAt + 4);
    if (tableOffset == 0 && tableSize == 0) return Status::Unsigned;

    const qint64 checksumOffset = optionalOffset + 64;
    const qint64 entryOffset = optionalOffset + entryAt;
    if (tableOffset < entryOffset + 8 || tableSize < 8 || tableSize > kMaxCertificateTable ||
        tableOffset + tableSize != file.size()) {
        // The table must close the file: bytes after it would be outside the
        // image hash, so a file could carry unsigned data behind its signature.
        if (detail) *detail = QStringLiteral("certificate table out of bounds");
        return Status::Damaged;
    }
    const Status status = readCertificateTable(file, tableOffset, tableSize, detail);
    if (status != Status::Signed) return status;
    m_ranges = {{0, checksumOffset},
                {checksumOffset + 4, entryOffset - (checksumOffset + 4)},
                {entryOffset + 8, tableOffset - (entryOffset + 8)}};
    return Status::Signed;
}

AuthenticodeImage::Status AuthenticodeImage::readCertificateTable(QFile& file, qint64 offset, qint64 size,
                                                                  QString* detail) {
    const QByteArray table = readAt(file, offset, size);
    if (table.size() != size) {
        if (detail) *detail = QStringLiteral("certificate table cannot be read");
        return Status::Damaged;
    }
    qint64 at = 0;
    while (at + 8 <= size) {
        const qint64 length = le32(table, int(at));
        const quint16 revision = le16(table, int(at) + 4);
        const quint16 type = le16(table, int(at) + 6);
        if (length < 8 || at + length > size ||
            (revision != kWinCertRevision2 && revision != kWinCertRevision1)) {
            if (detail) *detail = QStringLiteral("malformed WIN_CERTIFICATE entry");
            return Status::Damaged;
        }
        if (type == kWinCertTypePkcsSignedData) {
            m_signedData = table.mid(int(at) + 8, int(length) - 8);
            return Status::Signed;
        }
        at += (length + 7) & ~qint64(7);
    }
    if (detail) *detail = QStringLiteral("no PKCS#7 entry in the certificate table");
    return Status::Damaged;
}

bool AuthenticodeImage::digestMatches(const QString& path, const QByteArray& digestInfo, QString* detail) const {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(digestInfo.constData());
    SigPtr sig(d2i_X509_SIG(nullptr, &p, digestInfo.size()));
    if (!sig) {
        *detail = QStringLiteral("no digest in the signed content");
        return false;
    }
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* signedDigest = nullptr;
    X509_SIG_get0(sig.get(), &algorithm, &signedDigest);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    const EVP_MD* md = EVP_get_digestbyobj(oid);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    QFile file(path);
    if (!md || !ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr) || !file.open(QIODevice::ReadOnly)) {
        *detail = QStringLiteral("the image hash cannot be computed");
        return false;
    }
    QByteArray chunk;
    for (const AuthenticodeImage::Range& range : m_ranges) {
        if (!file.seek(range.offset)) {
            *detail = QStringLiteral("the image cannot be read");
            return false;
        }
        for (qint64 left = range.length; left > 0; left -= chunk.size()) {
            chunk = file.read(qMin<qint64>(left, 1 << 20));
            if (chunk.isEmpty()) {
                *detail = QStringLiteral("the image cannot be read");
                return false;
            }
            EVP_DigestUpdate(ctx.get(), chunk.constData(), size_t(chunk.size()));
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &digestLength);
    const QByteArray computed(reinterpret_cast<const char*>(digest), int(digestLength));
    const QByteArray expected(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signedDigest)),
                              ASN1_STRING_length(signedDigest));
    if (computed != expected) {
        *detail = QStringLiteral("the image hash differs from the signed one");
        return false;
    }
    return true;
}
