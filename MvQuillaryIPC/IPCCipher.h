#pragma once

#include <QByteArray>

// Blowfish in CBC mode under the suite's fixed IPC key and vector
// (IPCSettings), without padding; the vector restarts for every call. Safe to
// call from any thread: each thread keeps its own prepared cipher contexts,
// so the key schedule is computed once per thread and direction.
class IPCCipher {
public:
    // Enciphers (encrypt true) or deciphers in into out (same size). False,
    // with out empty, when in's size is not a multiple of 8 or the cipher is
    // unavailable (OpenSSL without its legacy provider).
    static bool run(bool encrypt, const QByteArray& in, QByteArray& out);
    // Frees the calling thread's cipher contexts and, on any thread but the
    // application's main thread, OpenSSL's own state of the thread. Called by
    // the IPC objects when they end on their thread, so nothing is left for
    // the thread's exit to free while the process may already be ending. A
    // later run on the thread prepares afresh.
    static void releaseThreadState();

    static const int kBlockSize = 8;
};
