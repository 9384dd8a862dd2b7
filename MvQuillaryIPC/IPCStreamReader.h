#pragma once

#include "IPCFrameUnpacker.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Cuts the byte stream of one connection into message units. Messages carry
// no length or separator on the wire, so a read may hold part of a message or
// several; the reader keeps unconsumed bytes and hands out each complete unit
// in turn. Scanning resumes where it stopped, so a large message arriving in
// many reads costs time linear in its size. Not thread-safe; one per
// connection.
//
// With unpackFrames set, a packed frame is unpacked while its bytes arrive
// (IPCFrameUnpacker), so its text is ready as soon as its last byte is;
// such a reader hands out units through nextText.
class IPCStreamReader {
public:
    // maxBytes bounds the unconsumed bytes held at any time.
    explicit IPCStreamReader(qint64 maxBytes, bool unpackFrames = false);

    // Adds bytes read from the socket. False, keeping nothing of them, when
    // the unconsumed bytes would exceed the bound (the caller drops the peer).
    bool append(const QByteArray& bytes);
    // Takes the next complete unit: a packed frame ("[[[[[" to the next
    // "]]]]]"), a JSON object or array (brackets matched outside strings), or
    // a run of bytes that can begin neither (garbage, up to the next "{" or
    // "["), which the caller reports as unparsable. Whitespace and NUL bytes
    // between units are skipped. False when no complete unit is buffered.
    bool next(QByteArray& unit);
    // Unconsumed bytes held.
    qint64 buffered() const;
    // The memory held: unconsumed bytes and, with unpackFrames, what the
    // frame under way has been unpacked to so far.
    qint64 heldBytes() const;
    // heldBytes() as allocated: the buffer's whole capacity (a buffer grows
    // ahead of what it holds) instead of its unconsumed bytes.
    qint64 allocatedBytes() const;
    // Lets go of what units taken since the last call took up: the consumed
    // bytes are dropped and a buffer much larger than what it still holds is
    // shrunk (a paused reader then holds only its unfinished unit). Does
    // nothing when nothing was taken, so a long unit arriving in pieces is
    // never copied over and over.
    void shrink();

    enum class Unit { None, Text, Frame, DamagedFrame };
    // Takes the next complete unit as text: a packed frame unpacked (Frame;
    // DamagedFrame, with text empty, when it cannot be deciphered), anything
    // else read as UTF-8 (Text). None when no complete unit is buffered.
    Unit nextText(QString& text);

    // The units of a complete text (such as the plain text of a packed
    // frame); an unfinished last part comes back as a unit of its own, so it
    // is reported rather than lost.
    static QList<QByteArray> split(const QByteArray& text);

private:
    enum class Kind { None, Json, Frame };
    bool scan(QByteArray& unit, bool& frame);
    QByteArray take(qsizetype end, bool copy = true);
    void compact();
    void feedFrame(qsizetype upTo);

    QByteArray m_buffer;
    qsizetype m_start = 0;  // first unconsumed byte
    qsizetype m_scan = 0;   // where scanning of the current unit resumes
    Kind m_kind = Kind::None;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escape = false;
    qint64 m_maxBytes;
    bool m_unpackFrames;
    qsizetype m_fed = 0;  // with unpackFrames: the frame's bytes before this went to m_unpacker
    IPCFrameUnpacker m_unpacker;
};
