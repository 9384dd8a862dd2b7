#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

// Checks one file's signature against the configured trust anchors and looks
// for a signer whose subject name contains a given text. Results are the
// trust codes the callers compare against (0 = trusted / found).
class CCertificateChecker {
public:
    // Checks filePath with its detached signature "<filePath>.p7s" beside it,
    // or the signature embedded in it (PE files).
    explicit CCertificateChecker(const std::wstring& filePath);
    // Checks the bytes read from contentPath against the detached signature at
    // signaturePath (or the embedded one when that file does not exist). This
    // lets a caller check a file it holds open (contentPath "/proc/self/fd/N")
    // and then run exactly what was checked.
    CCertificateChecker(const std::wstring& contentPath, const std::wstring& signaturePath);
    // As the first, for a file whose SHA-256 the caller computed from the
    // bytes it wrote and knows unchanged since: a detached signature that
    // signs a SHA-256 messageDigest is checked against sha256 instead of
    // reading the file again (TrustVerifier::verify with a digest).
    CCertificateChecker(const std::wstring& filePath, const QByteArray& sha256);
    CCertificateChecker(const CCertificateChecker&) = default;
    CCertificateChecker& operator=(const CCertificateChecker&) = default;
    ~CCertificateChecker() = default;

    // 0 when the file's signature verifies and chains to a trusted anchor (the
    // CA bundle of the suite setting "Trust/CABundle"); otherwise a TrustCode
    // (platform/trust/TrustCodes.h) such as 0x800B0100 (no signature),
    // 0x80096010 (changed after signing), 0x800B0101 (expired certificate),
    // 0x800B0109 (root not trusted), 0x800B010A (no chain to a root).
    int32_t verifyCertificates();
    // 0 when a signer's own certificate has a subject name part containing
    // subject (case-insensitive); 0x80092004 when none has; 0x80092009 when
    // the file carries no signature; another TrustCode when it cannot be read.
    // Verifies nothing: combine with verifyCertificates().
    uint32_t isSignedBySubjectName(const std::wstring& subject);
    // 0 when a signer's own certificate names exactly subject as its subject's
    // common name (the signer's name; case and every character count), so a
    // name that merely contains subject, or subject in another name part,
    // does not pass; otherwise the codes of isSignedBySubjectName.
    uint32_t isSignedByExactSubjectName(const std::wstring& subject);

private:
    QString signaturePath() const;

    std::wstring m_filePath;
    std::wstring m_signaturePath;  // empty: "<m_filePath>.p7s"
    QByteArray m_sha256;           // the content's digest when the caller knows it
};
