// Growable byte block, pointer list and string. Memory comes from malloc/realloc/free; a failed
// request leaves the container exactly as it was, so callers only ever compare sizes.
#include "fileio/heap_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Largest requests whose capacity still fits a signed 32-bit value: n + n / 2 for the string
// granularity, n + 96 + 4 MiB for the page-sized one.
constexpr int64_t kMaxRequestSmall = 1431655765;
constexpr int64_t kMaxRequestPaged = 2143289247;
constexpr int32_t kPageStep = 4096;
constexpr int32_t kMaxPageStep = 4 * 1024 * 1024;
constexpr int32_t kAllocatorOverhead = 96;

// The one writable empty text; reset to 0 each time it is handed out.
char writableEmptyText = 0;

// Offset of `pointer` inside the used bytes of `buffer`, or -1 when it points elsewhere. Taken
// before a block may move, so a text that is part of the buffer itself can be found again.
int64_t OffsetInside(const HeapBuffer &buffer, const void *pointer) {
    if (buffer.data == nullptr || buffer.size <= 0 || pointer == nullptr) return -1;
    uintptr_t start = (uintptr_t)buffer.data;
    uintptr_t at = (uintptr_t)pointer;
    if (at < start || at >= start + (uintptr_t)buffer.size) return -1;
    return (int64_t)(at - start);
}

// Grows `buffer` to `needed` bytes (never shrinking) and re-points `text` when it lay inside the
// old block. Returns false when memory ran out; the buffer is then unchanged.
bool GrowKeepingText(HeapBuffer &buffer, int64_t needed, const char *&text) {
    if (needed > INT32_MAX) return false;
    if (needed <= buffer.size) return true;
    int64_t offset = OffsetInside(buffer, text);
    buffer.Resize((int32_t)needed, false);
    if (buffer.size != needed) return false;
    if (offset >= 0) text = (const char *)buffer.data + offset;
    return true;
}

}  // namespace

int32_t HeapBufferCapacity(int32_t n, int32_t g) {
    if (n <= 0) return 0;
    int32_t step = n / 2 > g ? n / 2 : g;
    if (g < kPageStep) {
        if (n > kMaxRequestSmall) return 0;
        return n + step;
    }
    if (n > kMaxRequestPaged) return 0;
    step &= ~(kPageStep - 1);
    if (step < kPageStep) step = kPageStep;
    if (step > kMaxPageStep) step = kMaxPageStep;
    // capacity + 96 is a whole number of pages: room for the allocator's own header.
    return ((n + kAllocatorOverhead + step) & ~(kPageStep - 1)) - kAllocatorOverhead;
}

uint8_t *HeapBuffer::Resize(int32_t n, bool shrink) {
    if (n < 0) n = 0;
    if (n == size) return Data();

    int32_t threshold = 0;
    if (shrink && n < size) {
        int32_t half = capacity / 2;
        int32_t idleLimit = capacity - 4 * granularity;
        threshold = half < idleLimit ? half : idleLimit;
        if (threshold < 1) threshold = 1;
    }
    if (n <= capacity && n >= threshold) {
        size = n;
        return Data();
    }

    int32_t newCapacity = HeapBufferCapacity(n, granularity);
    if (newCapacity == capacity && n != 0) {
        size = n;
        return Data();
    }
    if (n == 0) {
        free(data);
        data = nullptr;
        capacity = 0;
        size = 0;
        return nullptr;
    }
    // A request beyond the size limits has no capacity: it fails like an exhausted heap.
    if (newCapacity == 0) return Data();

    void *grown = realloc(data, (size_t)newCapacity);
    if (grown == nullptr) {
        grown = malloc((size_t)newCapacity);
        if (grown == nullptr) return Data();
        int32_t keep = size < n ? size : n;
        if (keep > 0) memcpy(grown, data, (size_t)keep);
        free(data);
    }
    data = (uint8_t *)grown;
    capacity = newCapacity;
    size = n;
    return Data();
}

HeapBuffer &HeapBuffer::CopyFrom(const HeapBuffer &source) {
    if (&source == this) return *this;
    int32_t wanted = source.size;
    Resize(wanted, true);
    if (size == wanted) {
        if (wanted > 0) memmove(data, source.data, (size_t)wanted);
    } else {
        // Never a partial copy: a failure leaves an empty buffer.
        Resize(0, true);
    }
    return *this;
}

void HeapBuffer::Release() {
    free(data);
    data = nullptr;
    capacity = 0;
    size = 0;
}

void HeapBuffer::SwapStorage(HeapBuffer &other) {
    std::swap(data, other.data);
    std::swap(capacity, other.capacity);
    std::swap(size, other.size);
}

void *PtrList::At(int32_t index) const {
    if (size == 0 || data == nullptr || index < 0 || index >= Count()) return nullptr;
    void *pointer;
    memcpy(&pointer, data + (size_t)index * 8, sizeof pointer);
    return pointer;
}

void *PtrList::Append(void *pointer) {
    int32_t count = Count();
    int64_t wanted = (int64_t)count * 8 + 8;
    if (wanted > INT32_MAX) return nullptr;
    Resize((int32_t)wanted, false);
    if (size != wanted) return nullptr;
    memcpy(data + (size_t)count * 8, &pointer, sizeof pointer);
    return pointer;
}

void PtrList::DeleteAt(int32_t index) {
    int32_t count = Count();
    if (index < 0 || index >= count) return;
    memmove(data + (size_t)index * 8, data + (size_t)(index + 1) * 8,
            (size_t)(count - 1 - index) * 8);
    Resize((count - 1) * 8, false);
}

void *PtrList::TakeFirst() {
    void *first = At(0);
    int32_t count = Count();
    if (count > 0) {
        memmove(data, data + 8, (size_t)(count - 1) * 8);
        Resize((count - 1) * 8, false);
    }
    return first;
}

void StringBuffer::Set(const char *text, int32_t maxLength) {
    size_t length = 0;
    if (text != nullptr) {
        if (maxLength <= 0) {
            length = strlen(text);
        } else {
            // Bounded: the text need not be terminated within maxLength bytes.
            while (length < (size_t)maxLength && text[length] != 0) ++length;
        }
    }
    if (length == 0) {
        Resize(1, false);
        if (size == 1) data[0] = 0;
        return;
    }
    int32_t oldSize = size;
    int64_t needed = (int64_t)length + 1;
    if (!GrowKeepingText(*this, needed, text)) return;
    memmove(data, text, length);
    data[length] = 0;
    if (needed < oldSize) Resize((int32_t)needed, false);
}

void StringBuffer::Append(const char *text) {
    size_t added = text != nullptr ? strlen(text) : 0;
    if (added == 0) {
        if (size < 2) Set(nullptr);
        return;
    }
    int32_t oldLength = Length();
    if (!GrowKeepingText(*this, (int64_t)oldLength + (int64_t)added + 1, text)) return;
    memmove(data + oldLength, text, added);
    data[oldLength + added] = 0;
}

void StringBuffer::SetLength(int32_t length) {
    if (length < 0 || length == INT32_MAX) {
        // No text length maps to these sizes; a negative length empties the buffer as a
        // negative size does.
        if (length < 0) Resize(0, false);
        return;
    }
    int32_t oldLength = Length();
    Resize(length + 1, false);
    if (size != length + 1) return;
    if (length > oldLength) memset(data + oldLength, ' ', (size_t)(length - oldLength));
    data[length] = 0;
}

const char *StringBuffer::CStr() const { return size != 0 ? (const char *)data : ""; }

char *StringBuffer::MutableCStr() {
    if (size != 0) return (char *)data;
    writableEmptyText = 0;
    return &writableEmptyText;
}
