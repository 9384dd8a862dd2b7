#include "files/DescriptorCopy.h"

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace {

// The most one copy_file_range call is asked to copy.
constexpr std::size_t kernelChunk = std::size_t(1) << 26;

}  // namespace

DescriptorCopy::Result DescriptorCopy::copy(int from, int to, std::uint64_t maxBytes)
{
    return run(from, nullptr, to, maxBytes);
}

DescriptorCopy::Result DescriptorCopy::copyFrom(int from, off_t offset, int to, std::uint64_t maxBytes)
{
    return run(from, &offset, to, maxBytes);
}

DescriptorCopy::Result DescriptorCopy::run(int from, off_t* offset, int to, std::uint64_t maxBytes)
{
    Result result;
    bool inKernel = true;
    // The first read of the buffered copy goes into a small buffer: after a
    // kernel copy it mostly only finds the end of the source, which needs no
    // large block. The large one is taken once a read brings data.
    char first[4096];
    char* data = first;
    std::size_t dataBytes = sizeof(first);
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (result.bytes > maxBytes) {
            result.status = Status::TooLarge;
            result.error = EFBIG;
            return result;
        }
        // One byte past the bound is asked for, to tell a source of exactly
        // maxBytes from a larger one.
        const std::uint64_t left = maxBytes - result.bytes;
        if (inKernel) {
            const std::size_t want = left >= kernelChunk ? kernelChunk : std::size_t(left) + 1;
            const ssize_t n = ::copy_file_range(from, offset, to, nullptr, want, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                result.bytes += std::uint64_t(n);
                continue;
            }
            // Nothing copied: the end of the source, a pair of files the
            // kernel does not copy between (other file systems, a pipe or
            // device, a destination opened to append), a file system whose
            // files claim to be empty, or a real failure. The buffered copy
            // goes on from the same place and tells which, and which side
            // failed.
            inKernel = false;
            continue;
        }
        const std::size_t want = left >= dataBytes ? dataBytes : std::size_t(left) + 1;
        const ssize_t n = offset ? ::pread(from, data, want, *offset) : ::read(from, data, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.status = Status::ReadFailed;
            result.error = errno;
            return result;
        }
        if (n == 0) return result;
        if (offset) *offset += n;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, data + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                result.status = Status::WriteFailed;
                result.error = w < 0 ? errno : ENOSPC;
                return result;
            }
            done += w;
            result.bytes += std::uint64_t(w);
        }
        if (!buffer) {
            buffer.reset(new char[bufferBytes]);
            data = buffer.get();
            dataBytes = bufferBytes;
        }
    }
}
