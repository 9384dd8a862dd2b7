#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// The layout of a PE file as far as its embedded (Authenticode) signature
// needs it: where the certificate table is, the PKCS#7 SignedData it holds,
// and which byte ranges the image hash covers (all of the file except the
// header checksum, the security directory entry and the certificate table).
class AuthenticodeImage {
public:
    enum class Status {
        NotPe,     // no "MZ"/"PE\0\0" headers: not a PE file at all
        Unsigned,  // a PE file whose security directory is empty
        Damaged,   // headers or certificate table out of bounds or malformed
        Signed,    // a certificate table with a PKCS#7 SignedData entry
    };
    struct Range {
        qint64 offset = 0;
        qint64 length = 0;
    };

    // Reads the headers and the certificate table of path. detail receives a
    // short reason when the result is NotPe or Damaged.
    Status open(const QString& path, QString* detail);

    // Valid after open() returned Signed: the DER bytes of the first
    // WIN_CERTIFICATE of type PKCS_SIGNED_DATA, and the hashed ranges in file order.
    const QByteArray& signedData() const { return m_signedData; }
    const QList<Range>& hashedRanges() const { return m_ranges; }
    // Valid after open() returned Signed: true when the image hash of path,
    // computed with the algorithm named in digestInfo (DER DigestInfo of the
    // signed content), equals the digest it carries. detail says why not.
    bool digestMatches(const QString& path, const QByteArray& digestInfo, QString* detail) const;

private:
    Status readCertificateTable(class QFile& file, qint64 offset, qint64 size, QString* detail);

    QByteArray m_signedData;
    QList<Range> m_ranges;
};
