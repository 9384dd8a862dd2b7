#include "StreamChannel.h"

#include <new>

bool StreamChannel::allocate() {
    try {
        for (auto& b : buffers) {
            b = std::make_unique<StreamBuffer>();
            b->data.resize(size);
            b->count = static_cast<int32_t>(size);
        }
    } catch (const std::bad_alloc&) {
        buffers[0].reset();
        buffers[1].reset();
        return false;
    }
    return true;
}
