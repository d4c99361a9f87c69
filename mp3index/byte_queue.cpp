// The read queue of the stream scan and the in-memory offset table of a seek index.
#include "mp3index/byte_queue.h"

#include <cstring>

const uint8_t *ByteQueue::Peek() const {
    if (consumed < 0 || consumed >= buffer.size) return nullptr;
    return buffer.data + consumed;
}

void ByteQueue::Append(const void *bytes, int32_t n) {
    if (consumed >= buffer.size) {
        // Everything held has been consumed: start over at the front instead of growing.
        buffer.Resize(0, false);
        consumed = 0;
    }
    if (n <= 0) return;
    const int32_t kept = buffer.size;
    if ((int64_t)kept + n > INT32_MAX) return;
    const int32_t wanted = kept + n;
    buffer.Resize(wanted, false);
    if (buffer.size == wanted) std::memcpy(buffer.data + kept, bytes, (size_t)n);
}

void ByteQueue::Consume(int32_t n) {
    int64_t next = (int64_t)consumed + n;
    if (next < 0) next = 0;
    if (next > buffer.size) next = buffer.size;
    consumed = (int32_t)next;
}

void ByteQueue::Compact() {
    int32_t available = Available();
    if (available < 0) available = 0;
    if (available > 0 && consumed > 0) {
        std::memmove(buffer.data, buffer.data + consumed, (size_t)available);
    }
    buffer.Resize(available, false);
    consumed = 0;
}
