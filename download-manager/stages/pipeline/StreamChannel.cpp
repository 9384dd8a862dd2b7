#include "StreamChannel.h"

#include <new>

#include <sys/mman.h>

ByteBlock::~ByteBlock() {
    if (m_bytes) ::munmap(m_bytes, m_size);
}

void ByteBlock::allocate(size_t n) {
    if (m_bytes) ::munmap(m_bytes, m_size);
    m_bytes = nullptr;
    m_size = 0;
    void* p = ::mmap(nullptr, n ? n : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    m_bytes = static_cast<uint8_t*>(p);
    m_size = n ? n : 1;
}

void ByteBlock::release() {
    if (m_bytes) ::madvise(m_bytes, m_size, MADV_DONTNEED);
}

bool StreamChannel::allocate() {
    try {
        for (auto& b : buffers) {
            b = std::make_unique<StreamBuffer>();
            b->data.allocate(size);
            b->count = static_cast<int32_t>(size);
        }
    } catch (const std::bad_alloc&) {
        buffers[0].reset();
        buffers[1].reset();
        return false;
    }
    return true;
}
