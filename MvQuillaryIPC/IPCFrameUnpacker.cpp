/*
 * Decodes a frame in one growing buffer: feed appends Base64-decoded bytes and deciphers in place
 * those that complete a block, and finish turns the result into text. The decoder and the chain
 * carry state from call to call, so pieces must arrive in order.
 */
#include "IPCFrameUnpacker.h"

#include <QtEndian>

#include <cstring>

namespace {
const char kPadByte = 0x30;
}

IPCFrameUnpacker::IPCFrameUnpacker() : m_chain(false) {}

void IPCFrameUnpacker::reset() {
    // Assigning an empty array gives the memory back, so heldBytes() drops to zero.
    m_bytes = QByteArray();
    m_deciphered = 0;
    m_base64 = IPCBase64::Decoder();
    m_chain = IPCCipher::Chain(false);
}

void IPCFrameUnpacker::feed(const char* data, qsizetype size) {
    if (size <= 0) return;
    const qsizetype have = m_bytes.size();
    m_bytes.resize(have + IPCBase64::Decoder::maxDecodedSize(size));  // grows geometrically
    const qsizetype decoded = m_base64.decode(data, size, m_bytes.data() + have);
    m_bytes.resize(have + decoded);
    // With 8-byte blocks, 13 bytes held give 8; the other 5 stay enciphered until more arrive.
    const qsizetype whole = m_bytes.size() / IPCCipher::kBlockSize * IPCCipher::kBlockSize;
    auto* bytes = reinterpret_cast<unsigned char*>(m_bytes.data());
    m_chain.run(bytes + m_deciphered, bytes + m_deciphered, whole - m_deciphered);
    m_deciphered = whole;
}

bool IPCFrameUnpacker::finish(QString& text) {
    text.clear();
    // An empty frame counts as whole and yields empty text; a partial block left over makes finish
    // fail.
    const bool whole = m_deciphered == m_bytes.size();
    if (whole) {
        qsizetype length = m_bytes.size();
        for (int stripped = 0; stripped < IPCCipher::kBlockSize - 1 && length > 0 && m_bytes.at(length - 1) == kPadByte;
             ++stripped)
            --length;
        const qsizetype units = length / 2;  // an odd last byte is ignored
        text = QString(units, Qt::Uninitialized);
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
            memcpy(text.data(), m_bytes.constData(), static_cast<size_t>(units * 2));
        } else {
            char16_t* out = reinterpret_cast<char16_t*>(text.data());
            for (qsizetype i = 0; i < units; ++i) out[i] = qFromLittleEndian<quint16>(m_bytes.constData() + 2 * i);
        }
    }
    reset();
    return whole;
}
