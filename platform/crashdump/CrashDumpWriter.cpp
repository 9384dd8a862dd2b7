/*
 * Writes a crash report as text straight to a descriptor, using only stack buffers and plain
 * system calls around glibc's backtrace functions. Each header line is built in its own Line and
 * sent by writeLine; the backtrace and the memory map follow unformatted. prepare has to run in
 * normal operation before write is used in a signal handler.
 */
#include "crashdump/CrashDumpWriter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

const int kMaxFrames = 128;

// A small line buffer on the stack; all formatting is by hand.
struct Line {
    // Not zero-terminated: only the first size characters count. Text beyond 256 characters is
    // dropped without notice.
    char text[256];
    size_t size = 0;

    Line& add(const char* s) {
        while (*s && size < sizeof(text)) text[size++] = *s++;
        return *this;
    }
    // Digits come out lowest first and are then copied backwards: 26 in base 16 gives 'a', then
    // '1', and is written "1a". The do loop makes 0 print as "0", and 24 places are enough for the
    // 20 decimal digits of the largest value.
    Line& addNumber(uint64_t value, unsigned base) {
        char digits[24];
        int n = 0;
        do {
            const unsigned d = static_cast<unsigned>(value % base);
            digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
            value /= base;
        } while (value != 0 && n < static_cast<int>(sizeof(digits)));
        while (n > 0 && size < sizeof(text)) text[size++] = digits[--n];
        return *this;
    }
    Line& addSigned(int64_t value) {
        if (value < 0) {
            add("-");
            // Adding 1 before negating keeps the lowest int64_t from overflowing. For -5: -(-4) is
            // 4, plus 1 is 5.
            return addNumber(static_cast<uint64_t>(-(value + 1)) + 1, 10);
        }
        return addNumber(static_cast<uint64_t>(value), 10);
    }
};

// write may take only part of the data or be interrupted, so it loops. Any other error drops the
// rest, as a crashing process has nobody to report it to.
void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void writeLine(int fd, Line& line) {
    line.add("\n");
    writeAll(fd, line.text, line.size);
}

void copyMaps(int fd) {
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(maps, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        writeAll(fd, buffer, static_cast<size_t>(n));
    }
    ::close(maps);
}

}  // namespace

void CrashDumpWriter::prepare() {
    void* frames[2];
    // glibc loads its unwinder on the first backtrace call, which can allocate. The frames
    // themselves are thrown away.
    backtrace(frames, 2);
}

const char* CrashDumpWriter::signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// The plain facts go out first, so they are already written should walking a damaged stack fault
// again.
void CrashDumpWriter::write(int fd, int signal, const siginfo_t* info) {
    Line title;
    writeLine(fd, title.add("Quillary crash dump"));
    Line sig;
    writeLine(fd, sig.add("signal: ").addSigned(signal).add(" (").add(signalName(signal)).add(")"));
    Line code;
    writeLine(fd, code.add("code: ").addSigned(info ? info->si_code : 0));
    Line address;
    const auto fault = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
    writeLine(fd, address.add("address: 0x").addNumber(fault, 16));
    Line pid;
    writeLine(fd, pid.add("pid: ").addSigned(::getpid()));
    Line tid;
    writeLine(fd, tid.add("tid: ").addSigned(static_cast<int64_t>(::syscall(SYS_gettid))));

    Line backtraceTitle;
    writeLine(fd, backtraceTitle.add("backtrace:"));
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // Writes to the descriptor directly, where backtrace_symbols would allocate its result.
    backtrace_symbols_fd(frames, count, fd);

    Line mapsTitle;
    writeLine(fd, mapsTitle.add("maps:"));
    copyMaps(fd);
}
