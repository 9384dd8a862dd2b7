// The codec every UTF-16 file goes through: decoding with each default
// encoding, then encoding what it decoded again.
#include "encoding/Utf16Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (Utf16Codec::Encoding e : {Utf16Codec::Encoding::Utf8, Utf16Codec::Encoding::Utf16LE}) {
        const Utf16Codec::Decoded decoded = Utf16Codec::decode(bytes, e);
        (void)Utf16Codec::encodeUtf16LE(decoded.text, true);
        (void)Utf16Codec::encode(decoded.text, decoded.encoding, decoded.hadBom);
    }
    return 0;
}
