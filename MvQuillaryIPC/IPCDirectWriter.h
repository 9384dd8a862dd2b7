#pragma once

#include <QByteArray>
#include <QRecursiveMutex>
#include <QObject>

#include <functional>

// Lets a handler's thread write its reply straight to a connection's socket,
// so the reply does not wait for the connection's thread to wake up first.
// The connection's thread does every other write; both go through this
// object's lock, and a direct write is made only while nothing written
// earlier is still waiting in the connection's own buffer, so bytes never
// interleave or overtake. Holds a duplicate of the socket descriptor, closed
// by detach(), so it never writes to a descriptor the socket gave up.
// Shared (std::shared_ptr) between the connection and pending hand-offs;
// every member is thread-safe.
class IPCDirectWriter {
public:
    // descriptor: the connected socket; flushTarget: the connection, which
    // gets queued calls of flush when a direct write could not finish.
    IPCDirectWriter(qintptr descriptor, QObject* flushTarget, std::function<void()> flush);
    ~IPCDirectWriter();
    IPCDirectWriter(const IPCDirectWriter&) = delete;
    IPCDirectWriter& operator=(const IPCDirectWriter&) = delete;

    // From any thread: writes bytes now, true when they were taken (all
    // written, or the rest left for the connection's thread to write
    // first). False, writing nothing, when the connection has output of its
    // own still waiting, is writing a message in pieces, or is gone: the
    // caller then hands bytes to the connection's thread.
    bool writeDirect(const QByteArray& bytes);
    // The same for a message written in pieces: beginDirect says whether the
    // message may be written here (as writeDirect would), writeDirectPiece
    // writes each piece in order, endDirect ends the message. Meanwhile the
    // connection's thread never blocks: what it writes waits until the
    // message is out.
    bool beginDirect();
    void writeDirectPiece(const QByteArray& bytes);
    void endDirect();

    // The connection's thread, for each write of its own: write gets the
    // rest of an unfinished direct write (to be written first; may be empty)
    // and bytes, and returns how many bytes the socket then holds unwritten.
    // Runs under the lock, so no direct write comes in between. While a
    // direct message is being written, bytes are kept and written after it;
    // while nothing waits to be written, they go to the descriptor at once
    // and write gets only what the kernel did not take.
    void writeQueued(const QByteArray& bytes,
                     const std::function<qint64(const QByteArray& backlog, const QByteArray& bytes)>& write);
    // The connection's thread, around the pieces of one message it writes:
    // no direct message begins in between.
    void beginQueued();
    void endQueued();
    // The connection's thread, when the socket reports bytes written.
    void setSocketPending(qint64 bytes);
    // Ends direct writing (the socket closes or goes away) and drops what
    // still waited to be written here.
    void detach();
    // Bytes written to the connection and not yet taken by the kernel: the
    // socket's own buffer as last reported, the rest of a direct message and
    // the connection's writes deferred behind it.
    qint64 pendingBytes() const;

private:
    // Writes bytes to the descriptor without blocking: how many went out, or
    // -1 when the peer is gone.
    qsizetype sendNow(const QByteArray& bytes);

    // Recursive: a write of the connection thread may report the socket gone at
    // once, and the connection then detaches from within that write.
    mutable QRecursiveMutex m_mutex;
    int m_fd = -1;
    QObject* m_target;
    std::function<void()> m_flush;
    qint64 m_socketPending = 0;
    QByteArray m_backlog;   // the rest of a direct message, written by the connection's thread first
    QByteArray m_deferred;  // the connection's writes made while a direct message was under way
    bool m_direct = false;  // a direct message is under way
    bool m_directFailed = false;
    bool m_queued = false;  // the connection's thread is writing a message in pieces
};
