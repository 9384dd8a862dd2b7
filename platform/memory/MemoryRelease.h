#pragma once

#include <QtGlobal>

// Gives memory that large buffers held back to the system. The allocator
// keeps freed blocks for reuse, so a process that once held a lot stays that
// large; after enough has been freed, this asks it to return what it can.
// Thread-safe.
class MemoryRelease {
public:
    // Notes that bytes were freed; once 8 MiB or more have been freed since
    // the last return, free memory is given back (malloc_trim).
    static void released(qint64 bytes);
};
