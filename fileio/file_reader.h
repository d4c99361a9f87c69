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

    int64_t FileOffset() const;
    void SetFileOffset(int64_t offset);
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
    int32_t ReadOverlapped(void *destination, int32_t n);
    int32_t PumpReadAhead();
    // ... further private helpers as the implementation needs them
};
