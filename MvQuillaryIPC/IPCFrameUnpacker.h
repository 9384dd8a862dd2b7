#pragma once

#include "IPCBase64.h"
#include "IPCCipher.h"

#include <QByteArray>
#include <QString>

// Unpacks the body of one packed frame (what follows its "[[[[[", up to its
// "]]]]]") piece by piece as the bytes arrive: Base64, with characters outside
// the alphabet skipped, then deciphered block by block, so that little is left
// to do when the frame's last byte comes. The text equals what unpacking the
// whole body at once gives (IPCMessageCodec::unpack). One per frame at a time,
// on one thread.
class IPCFrameUnpacker {
public:
    IPCFrameUnpacker();

    // Adds body characters.
    void feed(const char* data, qsizetype size);
    // Ends the frame: trailing 0x30 bytes, at most seven, are removed and the
    // rest read as UTF-16LE (an odd last byte is ignored). False when the
    // deciphered length is not a multiple of 8. Ready for the next frame
    // afterwards either way.
    bool finish(QString& text);
    // Starts over, dropping what was fed.
    void reset();
    // Memory held for the frame so far, in bytes.
    qint64 heldBytes() const { return m_bytes.capacity(); }

private:
    QByteArray m_bytes;  // decoded: deciphered up to m_deciphered, enciphered after
    qsizetype m_deciphered = 0;
    IPCBase64::Decoder m_base64;
    IPCCipher::Chain m_chain;
};
