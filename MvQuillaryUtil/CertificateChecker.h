#pragma once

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
    CCertificateChecker(const CCertificateChecker&) = default;
    CCertificateChecker& operator=(const CCertificateChecker&) = default;
    ~CCertificateChecker() = default;

    // 0 when the file's signature verifies and chains to a trusted anchor;
    // otherwise a trust result such as 0x800B0100 (no signature).
    int32_t verifyCertificates();
    // 0 when the signer's certificate has a subject containing subject
    // (case-insensitive); otherwise the error code of the failed step.
    uint32_t isSignedBySubjectName(const std::wstring& subject);

private:
    std::wstring m_filePath;
    std::wstring m_signaturePath;  // empty: "<m_filePath>.p7s"
};
