#include "profileini/IniNameSeed.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Fills size bytes from getrandom, false when it is missing or the pool is
// not ready yet.
bool fromGetrandom(unsigned char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(out + done, size - done, GRND_NONBLOCK);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

// Fills size bytes from /dev/urandom, which never blocks.
bool fromUrandom(unsigned char* out, size_t size) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, out + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    ::close(fd);
    return done == size;
}

uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

IniNameSeed draw() {
    unsigned char bytes[16];
    IniNameSeed seed;
    if (fromGetrandom(bytes, sizeof bytes) || fromUrandom(bytes, sizeof bytes)) {
        std::memcpy(&seed.k0, bytes, 8);
        std::memcpy(&seed.k1, bytes + 8, 8);
        return seed;
    }
    // No random source: still a key that differs from run to run.
    static int local;
    const uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t wall = uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    seed.k0 = mix(now ^ (uint64_t(::getpid()) << 32));
    seed.k1 = mix(wall ^ uint64_t(reinterpret_cast<uintptr_t>(&local)));
    return seed;
}

}  // namespace

const IniNameSeed& IniNameSeed::process() {
    static const IniNameSeed seed = draw();
    return seed;
}
