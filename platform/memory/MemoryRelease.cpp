#include "memory/MemoryRelease.h"

#include <malloc.h>

#include <atomic>

namespace {
const qint64 kTrimAfterBytes = 8LL * 1024 * 1024;
std::atomic<qint64> g_freedSinceTrim{0};
}  // namespace

void MemoryRelease::released(qint64 bytes) {
    if (bytes <= 0) return;
    if (g_freedSinceTrim.fetch_add(bytes) + bytes < kTrimAfterBytes) return;
    g_freedSinceTrim = 0;
    ::malloc_trim(0);
}
