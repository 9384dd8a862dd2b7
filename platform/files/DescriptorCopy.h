#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include <sys/types.h>

// Copies what one open descriptor holds into another: the bytes from the
// source's current position (copy) or from a given offset (copyFrom, which
// leaves the source's position alone) up to its end, written at the
// destination's position. It opens, closes, syncs, truncates and changes the
// mode of nothing: what the destination is, how it was opened and what is
// done with it afterwards stay the caller's. The copy is made in the kernel
// (copy_file_range) where the two files allow it, else through a buffer of
// bufferBytes (read or pread, then write; the first read, which after a
// kernel copy mostly finds only the end, into a small one); an interrupted
// call (EINTR) is made again and a short write goes on with the rest. A failure leaves the
// destination holding part of the copy, for the caller to remove.
class DescriptorCopy {
public:
    // The buffer of the read and write copy.
    static constexpr std::size_t bufferBytes = std::size_t(1) << 20;
    static constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

    enum class Status {
        Copied,       // everything up to the source's end was written
        ReadFailed,   // the source could not be read (error says why)
        WriteFailed,  // the destination took no more (error says why; ENOSPC for a write of nothing)
        TooLarge,     // the source holds more than maxBytes (error EFBIG)
    };
    struct Result {
        Status status = Status::Copied;
        int error = 0;            // errno of a failure, 0 when copied
        std::uint64_t bytes = 0;  // bytes written to the destination
        bool ok() const { return status == Status::Copied; }
    };

    // Copies from the source's position to its end; the positions of both
    // descriptors move on by what was copied. A source of more than maxBytes
    // from there is TooLarge (the destination then holds maxBytes and more).
    static Result copy(int from, int to, std::uint64_t maxBytes = unlimited);
    // The same from offset of the source (pread), whatever its position.
    static Result copyFrom(int from, off_t offset, int to, std::uint64_t maxBytes = unlimited);

private:
    static Result run(int from, off_t* offset, int to, std::uint64_t maxBytes);
};
