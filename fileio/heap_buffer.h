// Growable byte block, pointer list and zero-terminated string. They never throw: a request that
// finds no memory leaves the container as it was, and callers compare the size they asked for
// with the size they got. Owners embed them by value and release them explicitly (Release()).
#pragma once

#include <cstdint>

struct HeapBuffer {
    uint8_t *data = nullptr;
    int32_t capacity = 0;
    int32_t size = 0;
    int32_t granularity;

    explicit HeapBuffer(int32_t growthGranularity = 4096) : granularity(growthGranularity) {}
    HeapBuffer(const HeapBuffer &) = delete;
    HeapBuffer &operator=(const HeapBuffer &) = delete;

    // Returns data when size is non-zero afterwards, else null. Success test: size == n.
    uint8_t *Resize(int32_t n, bool shrink);
    HeapBuffer &CopyFrom(const HeapBuffer &source);
    uint8_t *Data() const { return size != 0 ? data : nullptr; }
    void Clear() { Resize(0, false); }
    // Frees the block (the owner's destruction step); the buffer is empty afterwards.
    void Release();
    // Trades blocks (data, capacity and size) with another buffer; each keeps its granularity.
    void SwapStorage(HeapBuffer &other);
};

// Capacity that a request for n bytes reserves at granularity g (0 for n <= 0, and 0 for a
// request above the size limits, which the buffer then treats as an allocation failure).
int32_t HeapBufferCapacity(int32_t n, int32_t g);

struct PtrList : HeapBuffer {
    PtrList() : HeapBuffer(4096) {}
    int32_t Count() const { return (int32_t)((uint32_t)size / 8u); }
    void *At(int32_t index) const;  // null outside 0..Count()-1
    void *Append(void *pointer);    // the pointer, or null when the list could not grow
    // Removes one entry and closes the gap (nothing outside 0..Count()-1); keeps the allocation.
    void DeleteAt(int32_t index);
    void *TakeFirst();  // removes and returns the first entry; null when empty
};

struct StringBuffer : HeapBuffer {
    StringBuffer() : HeapBuffer(128) {}
    // Null or empty text sets the empty text; a positive maxLength takes at most that many bytes.
    void Set(const char *text, int32_t maxLength = 0);
    void Append(const char *text);
    // Cuts the text to length bytes, or pads it with spaces up to them.
    void SetLength(int32_t length);
    const char *CStr() const;  // never null; the constant empty text when size is 0
    char *MutableCStr();       // never null; a process-wide writable zero byte when size is 0
    int32_t Length() const { return size != 0 ? size - 1 : 0; }
};
