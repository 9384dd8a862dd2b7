// Signatures of downloaded programs and installers, before anything trusts
// them: a detached PKCS#7 signature over a file, or the one embedded in a PE
// file, read and checked against an empty set of anchors (so every chain
// ends untrusted, after the parsing this target is about), and the signers'
// subjects read out of it.
//
// Input: two bytes, big-endian, giving the length of the content, then the
// content, then the detached signature. With no signature bytes the
// content's own embedded signature is read instead.
#include "FuzzInput.h"
#include "trust/TrustVerifier.h"

#include <QFile>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t contentSize = std::min<size_t>(size - 2, (size_t(data[0]) << 8) | data[1]);
    const uint8_t* content = data + 2;
    const uint8_t* signature = content + contentSize;
    const size_t signatureSize = size - 2 - contentSize;

    const QString contentPath = FuzzInput::writeScratch("content.bin", content, contentSize);
    QString signaturePath = FuzzInput::scratchFile("content.bin.p7s");
    if (signatureSize > 0)
        FuzzInput::writeScratch("content.bin.p7s", signature, signatureSize);
    else
        QFile::remove(signaturePath);

    const TrustVerifier verifier(FuzzInput::scratchFile("no-anchors.pem"));
    (void)verifier.verify(contentPath, signaturePath);
    (void)verifier.signerSubjects(contentPath, signaturePath);
    return 0;
}
