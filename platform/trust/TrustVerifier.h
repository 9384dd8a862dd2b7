#pragma once

#include "trust/TrustCodes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// Checks file signatures with OpenSSL against a bundle of trust anchors (the
// stand-in for WinVerifyTrust and the certificate queries). A file is signed
// either by a detached CMS/PKCS#7 signature in DER form in its own file
// (normally "<file>.p7s"), or, for PE files, by an embedded Authenticode
// signature. Results are TrustCode values. Signers are identified by issuer
// and serial number (the default of "openssl cms -sign").
//
// What "trusted" means here: every signature over the content verifies (the
// content's digest matches the signed one), each signer's certificate is in
// the signature, chains to a certificate of the anchor bundle with every
// certificate valid now, and, when it names extended key usages, allows code
// signing. No revocation checks and no time stamps are looked at.
class TrustVerifier {
public:
    struct Result {
        uint32_t code = TrustCode::NoSignature;  // TrustCode value; Trusted = 0
        uint32_t cause = 0;    // for NoSignature: why (NoSignature, SubjectFormUnknown, Asn1BadTag, ...)
        QString detail;        // a short reason for the log (OpenSSL's text where there is one)
    };
    struct Signers {
        uint32_t code = TrustCode::NoMatch;  // Trusted when the signers could be read
        QString detail;
        QList<QStringList> subjectValues;  // per signer: the values of its subject's name parts
        QList<QStringList> commonNames;    // per signer: the values of its subject's common-name parts
        QStringList subjects;              // per signer: the subject in one line, for the log
    };

    // anchorsFile: PEM file of the trusted certificates. A missing or
    // unreadable file trusts nothing.
    explicit TrustVerifier(const QString& anchorsFile);

    // Verifies contentPath. When signaturePath names an existing file it is
    // the detached signature over the bytes of contentPath; otherwise the
    // signature embedded in contentPath (a PE file) is used.
    Result verify(const QString& contentPath, const QString& signaturePath) const;
    // As verify, with the SHA-256 of contentPath's bytes given by a caller
    // that computed it as it wrote them (and knows the file unchanged since).
    // A detached signature in which every digest is SHA-256 and every signer
    // signs attributes is checked without reading the content: each signed
    // messageDigest must equal sha256, and each signature over its signer's
    // attributes must verify. Any other signature (and an empty sha256) is
    // checked by reading the content, as verify does. The results are those
    // of verify.
    Result verify(const QString& contentPath, const QString& signaturePath, const QByteArray& sha256) const;

    // The subjects of the signers' own certificates (not of the other
    // certificates that the signature carries). Does not verify anything:
    // callers combine it with verify().
    Signers signerSubjects(const QString& contentPath, const QString& signaturePath) const;

private:
    QString m_anchorsFile;
};
