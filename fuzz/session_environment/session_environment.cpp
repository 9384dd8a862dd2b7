// The environment block of a user's process (/proc/<pid>/environ), which the
// service reads to give programs the user's desktop: the user controls every
// byte of it.
#include "sessions/SessionEnvironment.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray block(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QMap<QString, QString> values = SessionEnvironment::fromEnvironBlock(block);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!SessionEnvironment::isSessionVariable(it.key())) std::abort();  // only the desktop's names pass
    }
    return 0;
}
