/*
 * Decides whether an installer may run, from three paths fixed at construction. isTrustedInstaller
 * first has verifyFileSignature check the signature against the trust anchors, then has
 * hasSignerSubject look for the vendor among the signers. Each step builds its own TrustVerifier
 * and reads the content and signature paths again, so neither relies on a result kept from the
 * other. The helpers above them choose the anchors file and word the log lines.
 */
#include "InstallerSignature.h"

#include "SuiteConfig.h"
#include "UpdaterLog.h"
#include "roots/KnownFolders.h"
#include "trust/TrustVerifier.h"

#include <cstdio>

const char* const InstallerSignature::SignerSubject = "Melverin, Inc";

namespace {

const std::size_t kLineChars = 1000;

// The setting wins over the built-in path, which serves only as its default. It is looked up for
// each check.
QString anchorsFile() {
    const QString builtIn = KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/trust/ca.pem");
    return SuiteConfig::value(QStringLiteral("Trust/CABundle"), builtIn).toString();
}

// The lines are formatted into a buffer of kLineChars characters, with the
// path (%s) where the line names the file and the code (%x).
std::string withPathAndCode(const char* format, const std::string& path, uint32_t code) {
    // snprintf ends the text within the buffer, so a line keeps at most 999 characters; with a
    // very long path the end, code included, is cut off. The format must take the path first and
    // the code second. One that names only the path is fine, as surplus arguments are ignored.
    char line[kLineChars];
    std::snprintf(line, sizeof line, format, path.c_str(), code);
    return line;
}

// For formats whose only placeholder is the code; a %s here would read the number as a pointer.
std::string withCode(const char* format, uint32_t code) {
    char line[kLineChars];
    std::snprintf(line, sizeof line, format, code);
    return line;
}

std::string describe(const TrustVerifier::Result& result, const std::string& path) {
    switch (result.code) {
    case TrustCode::Trusted:
        return withPathAndCode("The file \"%s\" is signed.", path, 0);
    case TrustCode::SecuritySettings:
        return withCode("CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher wasn't "
                        "explicitly trusted by the admin and admin policy has disabled user trust. No signature, "
                        "publisher or timestamp errors. Error is: 0x%x.",
                        result.code);
    case TrustCode::SubjectNotTrusted:
        return withCode("The signature is present, but not trusted. Error is: 0x%x.", result.code);
    case TrustCode::NoSignature:
        // The cause separates a file that carries no signature from one whose signature could not
        // be examined. Only the wording depends on it, as the caller gets result.code either way.
        if (result.cause == TrustCode::NoSignature || result.cause == TrustCode::SubjectFormUnknown ||
            result.cause == TrustCode::ProviderUnknown)
            return withPathAndCode("The file \"%s\" is not signed. Error is: 0x%x.", path, result.code);
        return withPathAndCode("An unknown error occurred trying to verify the signature of the \"%s\" file. Error is: 0x%x.",
                               path, result.code);
    case TrustCode::ExplicitDistrust:
        return withCode("The signature is present, but specifically disallowed. Error is: 0x%x.", result.code);
    default:
        return withCode("Error is: 0x%x.", result.code);
    }
}

}  // namespace

// The members are initialised in their declared order, and each default relies on the one before.
// With only "/tmp/a.run" given, the display path is "/tmp/a.run" and the signature path
// "/tmp/a.run.p7s". Reordering the fields in the class would break this.
InstallerSignature::InstallerSignature(std::string contentPath, std::string displayPath, std::string signaturePath)
    : m_contentPath(std::move(contentPath)),
      m_displayPath(displayPath.empty() ? m_contentPath : std::move(displayPath)),
      m_signaturePath(signaturePath.empty() ? m_displayPath + ".p7s" : std::move(signaturePath)) {}

uint32_t InstallerSignature::verifyFileSignature() const {
    const TrustVerifier::Result result = TrustVerifier(anchorsFile())
                                             .verify(QString::fromStdString(m_contentPath),
                                                     QString::fromStdString(m_signaturePath));
    const std::string line = describe(result, m_displayPath);
    if (result.code == TrustCode::Trusted)
        logLine(line);
    else
        logError(line);
    return result.code;
}

bool InstallerSignature::hasSignerSubject(const std::string& subject) const {
    const TrustVerifier::Signers signers = TrustVerifier(anchorsFile())
                                               .signerSubjects(QString::fromStdString(m_contentPath),
                                                               QString::fromStdString(m_signaturePath));
    if (signers.code != TrustCode::Trusted) return false;
    const QString wanted = QString::fromStdString(subject);
    // The signer's own certificate, and an exact name part: a subject that
    // only contains the vendor's name ("Melverin, Inc Imitations") is another
    // company's.
    for (const QStringList& values : signers.subjectValues) {
        if (values.contains(wanted)) {
            logLine("A certificate with a subject name [" + subject + "] has been found!");
            // One matching signer is enough, even when others have signed too.
            return true;
        }
    }
    logError("A certificate with a subject name [" + subject + "] can not be found!");
    return false;
}

bool InstallerSignature::isTrustedInstaller() const {
    // The order matters: when verification fails, the subject is not looked at and the log holds
    // just the first refusal.
    return verifyFileSignature() == 0 && hasSignerSubject(SignerSubject);
}
