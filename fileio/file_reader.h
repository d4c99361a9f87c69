// Reads one existing file sequentially, with occasional repositioning, through one of four
// strategies chosen at construction: synchronous reads through an 8192-aligned buffer, a
// read-only mapping, a heap copy of the whole file, or overlapped read-ahead through a ring of
// blocks (file_reader_overlapped.cpp).
#pragma once

#include <cstdint>

#include "fileio/heap_buffer.h"
#include "platform/platform.h"

// One overlapped block read. The overlapped record comes first, so the block's address is the
// record's address.
struct ReadBlock {
    OVERLAPPED overlapped;
    uint32_t bytesValid;
    uint8_t *data;

    int64_t FileOffset() const {
        return (int64_t)(((uint64_t)overlapped.OffsetHigh << 32) | overlapped.Offset);
    }
    void SetFileOffset(int64_t offset) {
        overlapped.Offset = (DWORD)((uint64_t)offset & 0xFFFFFFFFu);
        overlapped.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
    }
    HANDLE Event() const { return overlapped.hEvent; }
};

// Shared by every reader of the process; its low bits choose how much a shortened first refill
// of the aligned buffer is shortened.
extern int32_t FirstFillCounter;

class FileReader {
public:
    FileReader(const char *path, int32_t mode, int32_t blockSize, int32_t blockCount,
               uint32_t mapMinSize, uint32_t mapMaxSize);
    ~FileReader();
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;

    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }
    int64_t GetSize();
    int32_t Read(void *destination, int32_t n);
    bool Seek(int64_t target);  // true on failure

    HeapBuffer buffer{4096};
    int32_t bufferFill = 0;
    int32_t bufferPos = 0;
    int64_t position = 0;
    int64_t readAheadPos = 0;
    int64_t size = 0;
    const uint8_t *mappedView = nullptr;
    uint8_t *wholeFile = nullptr;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    int32_t mode = 0;
    int32_t blockSize = 0;
    PtrList freeBlocks;
    PtrList pendingBlocks;
    PtrList readyBlocks;
    bool refreshSize = false;
    bool shortenNextFill = true;
    bool failed = false;

private:
    // Unbuffered reads need this alignment in memory, in file offset and in length.
    static constexpr int32_t kAlign = 8192;
    static uint8_t *AlignUp(uint8_t *address) {
        return (uint8_t *)(((uintptr_t)address + (kAlign - 1)) & ~(uintptr_t)(kAlign - 1));
    }
    bool IsOverlapped() const { return mode >= 1; }
    bool IsMemoryHeld() const { return mappedView != nullptr || wholeFile != nullptr; }
    // The aligned read buffer exists only when its block could hold F + 8191 bytes.
    bool HasAlignedBuffer() const { return buffer.size >= 16383; }

    void Open(const char *path, DWORD flags);
    void RefreshSize();
    void HoldInMemory(uint32_t sizeLow, uint32_t mapMinSize);
    int32_t ReadBuffered(uint8_t *destination, int32_t n);

    // Overlapped read-ahead (file_reader_overlapped.cpp).
    void SetUpBlocks(int32_t blockCount);
    void SeekOverlapped();
    void ReleaseBlocks();
    int32_t ReadOverlapped(void *destination, int32_t n);
    int32_t PumpReadAhead();
    bool PendingBlockHolds(int64_t offset) const;
};
