#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The packed form of message text: the text's UTF-16LE bytes, padded with
// 0x30 bytes to a multiple of 8, enciphered (IPCCipher), Base64-encoded and
// framed between "[[[[[" and "]]]]]". Stateless; callable from any thread.
class IPCMessageCodec {
public:
    // Packs plain into packed. False (packed empty) when the cipher fails.
    static bool pack(const QString& plain, QString& packed);
    // Unpacks every frame of packed, in order, and runs their texts together
    // into plain: the input is split at each "]]]]]", empty segments are
    // dropped, and of each segment the first five characters (the "[[[[[") are
    // skipped and the rest decoded as Base64 (characters outside the alphabet
    // are ignored). Trailing 0x30 bytes, at most seven, are removed before the
    // bytes are read as UTF-16LE (an odd last byte is ignored). False when a
    // segment cannot be deciphered (its length is not a multiple of 8 or the
    // cipher fails); damaged Base64 otherwise yields garbage text.
    static bool unpack(const QString& packed, QString& plain);

    // The bytes written for text: UTF-8 of the text, packed first when
    // encrypt is set. False when packing fails.
    static bool toWire(const QString& text, bool encrypt, QByteArray& bytes);
    // The same bytes in pieces, each given to sink as soon as it is ready: a
    // packed text of more than kPiecePlainBytes / 2 characters comes in
    // several, so that the peer can unpack the first while the rest is still
    // being enciphered. False (sink not called) when packing fails.
    static bool toWire(const QString& text, bool encrypt, const std::function<void(const QByteArray&)>& sink);
    // The text of one unit read from the wire (see IPCStreamReader): packed
    // units (beginning "[[[[[") are unpacked, anything else is UTF-8 text.
    // False when unpacking fails.
    static bool fromWire(const QByteArray& unit, QString& text);

    // The index of the next "]]]]]" in bytes at or after from; bytes.size()
    // when there is none.
    static qsizetype findFrameClose(const QByteArray& bytes, qsizetype from);

    static constexpr char kFrameOpen[] = "[[[[[";
    // The UTF-16 bytes packed into each piece (a multiple of both the cipher's
    // block and Base64's group, so the pieces encode to pieces of the whole).
    static constexpr qsizetype kPiecePlainBytes = 6144;
    static constexpr char kFrameClose[] = "]]]]]";
};
