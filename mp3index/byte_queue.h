// A growable buffer with a count of bytes consumed from its front: the stream scan's read queue
// and the seek index's in-memory offset table.
#pragma once

#include <cstdint>

#include "fileio/heap_buffer.h"

struct ByteQueue {
    HeapBuffer buffer{4096};
    int32_t consumed = 0;

    int32_t Available() const { return buffer.size - consumed; }
    const uint8_t *Peek() const;
    void Append(const void *bytes, int32_t n);
    void Consume(int32_t n);
    void Compact();
};
