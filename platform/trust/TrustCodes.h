#pragma once

#include <cstdint>

// Result codes of the trust layer. They are the codes the Windows trust
// provider gives for the same case, because callers compare against them and
// pass them on to peers and logs. Never renumber.
namespace TrustCode {

constexpr uint32_t Trusted = 0;

// Verdicts of a signature check (verify).
constexpr uint32_t NoSignature = 0x800B0100;        // TRUST_E_NOSIGNATURE: no signature, or one that cannot be read
constexpr uint32_t SubjectNotTrusted = 0x800B0004;  // TRUST_E_SUBJECT_NOT_TRUSTED: chain refused for a reason not listed below
constexpr uint32_t ExplicitDistrust = 0x800B0111;   // TRUST_E_EXPLICIT_DISTRUST: not produced here; callers know it
constexpr uint32_t SecuritySettings = 0x80092026;   // CRYPT_E_SECURITY_SETTINGS: not produced here; callers know it
constexpr uint32_t CertExpired = 0x800B0101;        // CERT_E_EXPIRED: a certificate of the chain is outside its validity period now
constexpr uint32_t UntrustedRoot = 0x800B0109;      // CERT_E_UNTRUSTEDROOT: the chain ends in a root that is not a trust anchor
constexpr uint32_t Chaining = 0x800B010A;           // CERT_E_CHAINING: no chain to any root could be built
constexpr uint32_t WrongUsage = 0x800B0110;         // CERT_E_WRONG_USAGE: the signer's certificate is not for code signing
constexpr uint32_t NoSignerCert = 0x80096002;       // TRUST_E_NO_SIGNER_CERT: the signer's certificate is not in the signature
constexpr uint32_t CertSignature = 0x80096004;      // TRUST_E_CERT_SIGNATURE: a certificate's own signature does not verify
constexpr uint32_t BadDigest = 0x80096010;          // TRUST_E_BAD_DIGEST: the file was changed after signing

// Causes ("last error") behind a NoSignature verdict, and step errors of the
// signer look-up (signerSubjects).
constexpr uint32_t ProviderUnknown = 0x800B0001;     // TRUST_E_PROVIDER_UNKNOWN
constexpr uint32_t SubjectFormUnknown = 0x800B0003;  // TRUST_E_SUBJECT_FORM_UNKNOWN: neither a PE file nor a detached signature
constexpr uint32_t FileError = 0x80092003;           // CRYPT_E_FILE_ERROR: the file or its signature cannot be read
constexpr uint32_t NotFound = 0x80092004;            // CRYPT_E_NOT_FOUND: no signer has the subject looked for
constexpr uint32_t NoMatch = 0x80092009;             // CRYPT_E_NO_MATCH: the file carries no signature to look into
constexpr uint32_t Asn1BadTag = 0x8009310B;          // CRYPT_E_ASN1_BADTAG: the signature's data does not decode
constexpr uint32_t BadFormat = 0x8007000B;           // HRESULT of ERROR_BAD_FORMAT: damaged PE headers or certificate table

}  // namespace TrustCode
