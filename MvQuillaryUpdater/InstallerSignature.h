#pragma once

#include <cstdint>
#include <string>

// The installer's signature check: the signature (a detached CMS signature
// "<file>.p7s" beside it, or an embedded Authenticode one) must verify and
// chain to the suite's trust anchors (setting Trust/CABundle), and one of the
// signers' own certificates (not a chain certificate that the signature also
// carries) must name the vendor exactly in a part of its subject.
class InstallerSignature {
public:
    // The vendor's company name as its code-signing certificate carries it.
    static const char* const SignerSubject;  // "Melverin, Inc"

    // contentPath: what is checked (a path, or "/proc/self/fd/N" of an opened
    // file); displayPath: the name used in the log; signaturePath: the
    // detached signature (default "<displayPath>.p7s").
    explicit InstallerSignature(std::string contentPath, std::string displayPath = std::string(),
                                std::string signaturePath = std::string());

    // 0 when the signature verifies, else its trust code; logs the outcome
    // ("The file \"%s\" is signed." at INFO, the refusals as errors).
    uint32_t verifyFileSignature() const;
    // True when a signer's own certificate has a subject part equal to
    // subject (case-sensitive); logs the outcome. False without a log line
    // when the signature cannot be read.
    bool hasSignerSubject(const std::string& subject) const;
    // Both checks with SignerSubject.
    bool isTrustedInstaller() const;

private:
    std::string m_contentPath;
    std::string m_displayPath;
    std::string m_signaturePath;
};
