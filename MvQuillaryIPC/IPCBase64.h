#pragma once

#include <QtGlobal>

// Base64 (standard alphabet) for packed frames, table-driven: every packed
// message is encoded once and decoded once, so this is on the path of each.
class IPCBase64 {
public:
    // Characters encode() writes for size bytes ("=" padding included).
    static qsizetype encodedSize(qsizetype size) { return (size + 2) / 3 * 4; }
    // Writes the Base64 of in[0, size) at out (encodedSize(size) characters).
    // Pieces whose sizes are multiples of 3 encode to pieces of the whole.
    static void encode(const unsigned char* in, qsizetype size, char* out);

    // Decodes text that may come in pieces, skipping every character outside
    // the alphabet ("=" included), as QByteArray::fromBase64 does by default:
    // the bits of an unfinished group carry over to the next call.
    class Decoder {
    public:
        // Room decode() may need at out for size characters.
        static qsizetype maxDecodedSize(qsizetype size) { return size / 4 * 3 + 3; }
        // Decodes in[0, size) to out; returns the bytes written.
        qsizetype decode(const char* in, qsizetype size, char* out);

    private:
        quint32 m_bits = 0;
        int m_count = 0;
    };
};
