#pragma once

#include <QByteArray>
#include <QList>

// Cuts the byte stream of one connection into message units. Messages carry
// no length or separator on the wire, so a read may hold part of a message or
// several; the reader keeps unconsumed bytes and hands out each complete unit
// in turn. Scanning resumes where it stopped, so a large message arriving in
// many reads costs time linear in its size. Not thread-safe; one per
// connection.
class IPCStreamReader {
public:
    // maxBytes bounds the unconsumed bytes held at any time.
    explicit IPCStreamReader(qint64 maxBytes);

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

    // The units of a complete text (such as the plain text of a packed
    // frame); an unfinished last part comes back as a unit of its own, so it
    // is reported rather than lost.
    static QList<QByteArray> split(const QByteArray& text);

private:
    enum class Kind { None, Json, Frame };
    QByteArray take(qsizetype end);
    void compact();

    QByteArray m_buffer;
    qsizetype m_start = 0;  // first unconsumed byte
    qsizetype m_scan = 0;   // where scanning of the current unit resumes
    Kind m_kind = Kind::None;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escape = false;
    qint64 m_maxBytes;
};
