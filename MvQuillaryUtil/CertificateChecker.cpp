/*
 * Answers two separate questions about a file's signature: whether it verifies against the
 * configured anchors, and whether a signer carries a given name. Both work the same way: the
 * stored paths go to a fresh TrustVerifier, and its code is returned after a debug log line. No
 * result is kept in the object, so the checks can run in any order, but a caller who needs both
 * answers must make both calls.
 */
#include "CertificateChecker.h"

#include "Logging.h"
#include "SuiteConfig.h"
#include "roots/KnownFolders.h"
#include "trust/TrustVerifier.h"

namespace {

// Limits the description in the log line; the method name put before it is not counted.
constexpr int kMaxDescription = 1000;

// Looked up again for each check; the path under the common application data folder applies only
// when the suite setting is absent.
QString anchorsFile() {
    const QString builtIn = KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/trust/ca.pem");
    return SuiteConfig::value(QStringLiteral("Trust/CABundle"), builtIn).toString();
}

QString hex(uint32_t code) { return QStringLiteral("0x") + QString::number(code, 16); }

// Builds text for the debug log only; callers get the numeric code, so rewording a message changes
// no decision.
QString describe(const QString& path, const TrustVerifier::Result& result) {
    switch (result.code) {
    case TrustCode::Trusted:
        return QStringLiteral("The file \"%1\" is signed.").arg(path);
    case TrustCode::NoSignature:
        // NoSignature alone does not tell a plain unsigned file from one whose signature could not
        // be examined; the cause separates the two, and causes other than these three get the
        // "unknown error" text.
        if (result.cause == TrustCode::NoSignature || result.cause == TrustCode::SubjectFormUnknown ||
            result.cause == TrustCode::ProviderUnknown)
            return QStringLiteral("The file \"%1\" is not signed. Error is: %2.").arg(path, hex(result.code));
        return QStringLiteral("An unknown error occurred trying to verify the signature of the \"%1\" file. Error is: %2.")
            .arg(path, hex(result.code));
    case TrustCode::ExplicitDistrust:
        return QStringLiteral("The signature is present, but specifically  disallowed. Error is: %1.").arg(hex(result.code));
    case TrustCode::SubjectNotTrusted:
        return QStringLiteral("The signature is present, but not trusted. Error is: %1.").arg(hex(result.code));
    case TrustCode::SecuritySettings:
        return QStringLiteral(
                   "CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher wasn't explicitly "
                   "trusted by the admin and admin policy has disabled user trust. No signature, publisher or "
                   "timestamp errors. Error is: %1.")
            .arg(hex(result.code));
    default:
        return QStringLiteral("Error is: %1.").arg(hex(result.code));
    }
}

}  // namespace

CCertificateChecker::CCertificateChecker(const std::wstring& filePath) : m_filePath(filePath) {}

CCertificateChecker::CCertificateChecker(const std::wstring& filePath, const QByteArray& sha256)
    : m_filePath(filePath), m_sha256(sha256) {}

CCertificateChecker::CCertificateChecker(const std::wstring& contentPath, const std::wstring& signaturePath)
    : m_filePath(contentPath), m_signaturePath(signaturePath) {}

uint32_t CCertificateChecker::isSignedByExactSubjectName(const std::wstring& subject) {
    const QString wanted = QString::fromStdWString(subject);
    const TrustVerifier::Signers signers =
        TrustVerifier(anchorsFile()).signerSubjects(QString::fromStdWString(m_filePath), signaturePath());
    // Trusted here means that the signers could be read, not that the signature verifies.
    if (signers.code != TrustCode::Trusted) return signers.code;
    for (int i = 0; i < signers.commonNames.size(); ++i) {
        if (signers.commonNames[i].contains(wanted)) return TrustCode::Trusted;
    }
    QYLOG(DEBUG, QStringLiteral("CCertificateChecker::isSignedByExactSubjectName: no signer is %1 (%2)")
                     .arg(wanted, signers.subjects.join(QStringLiteral("; "))));
    return TrustCode::NotFound;
}

// The suffix is added to the full name, so "setup.exe" gives "setup.exe.p7s". The member is empty
// unless the constructor with two paths filled it.
QString CCertificateChecker::signaturePath() const {
    return m_signaturePath.empty() ? QString::fromStdWString(m_filePath) + QStringLiteral(".p7s")
                                   : QString::fromStdWString(m_signaturePath);
}

int32_t CCertificateChecker::verifyCertificates() {
    const QString path = QString::fromStdWString(m_filePath);
    // m_sha256 is empty unless the caller supplied a digest. Only this check uses it; the name
    // checks pass just the two paths.
    const TrustVerifier::Result result = TrustVerifier(anchorsFile()).verify(path, signaturePath(), m_sha256);
    QYLOG(DEBUG, QStringLiteral("CCertificateChecker::verifyCertificates: ") + describe(path, result).left(kMaxDescription));
    if (!result.detail.isEmpty())
        QYLOG(DEBUG, QStringLiteral("CCertificateChecker::verifyCertificates: %1 (%2)").arg(result.detail, path));
    // Codes with the top bit set turn negative: 0x800B0100 becomes -2146762496. Test for failure
    // with != 0, not > 0.
    return static_cast<int32_t>(result.code);
}

uint32_t CCertificateChecker::isSignedBySubjectName(const std::wstring& subject) {
    const QString path = QString::fromStdWString(m_filePath);
    const QString wanted = QString::fromStdWString(subject);
    const TrustVerifier::Signers signers = TrustVerifier(anchorsFile()).signerSubjects(path, signaturePath());
    if (signers.code != TrustCode::Trusted) {
        QYLOG(DEBUG, QStringLiteral("CCertificateChecker::isSignedBySubjectName: CryptQueryObject failed (%1")
                         .arg(signers.code));
        return signers.code;
    }
    // Only the signers' own certificates count: a chain certificate that the
    // signature also carries (a CA of any name) must not stand for the signer.
    for (int i = 0; i < signers.subjectValues.size(); ++i) {
        // One match in one signer is enough. subjectValues and subjects run in parallel, so index
        // i picks the full subject of the same signer for the log.
        for (const QString& value : signers.subjectValues[i]) {
            if (!value.contains(wanted, Qt::CaseInsensitive)) continue;
            QYLOG(DEBUG, QStringLiteral("CCertificateChecker::isSignedBySubjectName: CertFindCertificateInStore succeeded (%1)")
                             .arg(signers.subjects[i]));
            return TrustCode::Trusted;
        }
    }
    // The log texts name Windows functions, though signerSubjects() did the work. The code appears
    // in decimal here, so 0x80092004 reads 2148081668, unlike the hexadecimal of describe().
    QYLOG(DEBUG, QStringLiteral("CCertificateChecker::isSignedBySubjectName: CertFindCertificateInStore failed (%1)")
                     .arg(TrustCode::NotFound));
    return TrustCode::NotFound;
}
