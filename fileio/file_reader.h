// Reads one existing file sequentially, with occasional repositioning, through one of four
// strategies chosen at construction: synchronous reads through an 8192-aligned buffer, a
// read-only mapping, a heap copy of the whole file, or overlapped read-ahead through a ring of
// blocks (file_reader_overlapped.cpp).
#pragma once

#include <cstdint>

#include "fileio/file_calls.h"
#include "fileio/heap_buffer.h"
#include "platform/platform.h"

// One overlapped block read. The overlapped record comes first, so the block's address is the
// record's address.
struct ReadBlock {
    OVERLAPPED overlapped;
    uint32_t bytesValid;
    uint8_t *data;

    int64_t FileOffset() const { return OverlappedOffset(overlapped); }
    void SetFileOffset(int64_t offset) { SetOverlappedOffset(&overlapped, offset); }
    HANDLE Event() const { return overlapped.hEvent; }
};

// How a reader reads. Values below Sync other than SyncUnbuffered read as Sync, values above
// ReadAhead as ReadAhead.
enum class ReadMode : int32_t {
    // Synchronous through the aligned buffer, past the system cache when the fill length
    // (blockSize x blockCount) is at least 8192 and nothing is held in memory.
    SyncUnbuffered = -1,
    // Synchronous through the aligned buffer, or from memory (see MemoryHold).
    Sync = 0,
    // Overlapped read-ahead of blockCount blocks at 8192-aligned offsets, past the system cache.
    ReadAheadUnbuffered = 1,
    // Overlapped read-ahead through the system cache, blocks issued at the read position.
    ReadAhead = 2,
};

// Which files a synchronous reader holds in memory instead of reading them piecewise: below
// mapMaxSize bytes, a file of mapMinSize bytes or more is mapped and a smaller non-empty one is
// copied whole. A file of 2 GiB or more is never held.
struct MemoryHold {
    uint32_t mapMinSize;
    uint32_t mapMaxSize;
};
constexpr MemoryHold kNoMemoryHold{0, 0};

// Shared by every reader of the process; its low bits choose how much a shortened first refill
// of the aligned buffer is shortened.
extern int32_t FirstFillCounter;

class FileReader {
public:
    // blockSize is rounded up to a multiple of 8192. Not open when the file cannot be opened
    // (test IsOpen; OpenError says why); nothing is reported.
    FileReader(const char *path, ReadMode mode, int32_t blockSize, int32_t blockCount,
               MemoryHold hold);
    ~FileReader();
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;

    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }
    // Why the file did not open (the system's last error then); 0 when it is open.
    DWORD OpenError() const { return openError; }
    // The file size; for a file that another process is writing, asked again on each call.
    int64_t GetSize();
    // Copies up to n bytes from the read position and advances it past them. Fewer than n only
    // at the end of the file or when a read failed (see `failed`); 0 when not open or n < 1.
    int32_t Read(void *destination, int32_t n);
    // Moves the read position, clamped to 0..size; clears `failed`. True when not open or the
    // system refused the position (the reader keeps the new position all the same).
    bool Seek(int64_t target);
    // Reading without a copy: points *bytes at the bytes from the read position on that the
    // reader holds in memory (the rest of the block or buffer that holds the position, or of the
    // memory-held content), read or waited for as Read would, and returns their count: 0 at the
    // end of the file, when a read failed (see `failed`), and when CanView is false (a
    // synchronous reader without its aligned buffer). The bytes stay valid until the next View,
    // Read, Seek or destruction; Skip(n) moves the read position past n of them.
    // Reads the whole file into memory now, for a synchronous reader opened without memory-held
    // content or aligned buffer (block count 0) and under maxSize bytes: later reads come from
    // memory. False (the reader unchanged) when it cannot.
    bool HoldWhole(uint32_t maxSize);
    bool CanView() const;
    int32_t View(const uint8_t **bytes);
    void Skip(int32_t n);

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
    ReadMode mode = ReadMode::Sync;
    int32_t blockSize = 0;
    PtrList freeBlocks;
    PtrList pendingBlocks;
    PtrList readyBlocks;
    bool refreshSize = false;
    bool shortenNextFill = true;
    // Read-ahead modes: a block read failed since the last Seek, so Read delivers only what is
    // already at hand; a short Read with this set is a failure, not the end of the file.
    bool failed = false;

private:
    DWORD openError = 0;
    // Unbuffered reads need this alignment in memory, in file offset and in length.
    static constexpr int32_t kAlign = 8192;
    static constexpr int32_t kFirstViewRead = 65536;  // a multiple of kAlign
    static uint8_t *AlignUp(uint8_t *address) {
        return (uint8_t *)(((uintptr_t)address + (kAlign - 1)) & ~(uintptr_t)(kAlign - 1));
    }
    bool IsOverlapped() const { return mode >= ReadMode::ReadAheadUnbuffered; }
    bool IsMemoryHeld() const { return mappedView != nullptr || wholeFile != nullptr; }
    // The aligned read buffer exists only when its block could hold F + 8191 bytes.
    bool HasAlignedBuffer() const { return buffer.size >= 16383; }

    void Open(const char *path, DWORD flags);
    void RefreshSize();
    void HoldInMemory(uint32_t sizeLow, uint32_t mapMinSize);
    int32_t ReadBuffered(uint8_t *destination, int32_t n);
    bool RefillBuffer();  // false when the read fails or brings nothing past bufferPos
    int32_t viewLeft = 0;  // bytes of the last View that Skip may still pass
    bool viewing = false;  // a View since the last Seek (or the open) has read ahead

    // Overlapped read-ahead (file_reader_overlapped.cpp).
    void SetUpBlocks(int32_t blockCount);
    void SeekOverlapped();
    void ReleaseBlocks();
    void ReleaseSlab();  // the synchronous buffer is freed; a slab is kept for the next reader
    int32_t ReadOverlapped(void *destination, int32_t n);
    int32_t ViewOverlapped(const uint8_t **bytes);
    // The ready block that holds the position, once the blocks in front of it that do not are
    // idle again; null when none does. `wanted`: the caller still needs bytes there.
    ReadBlock *ReadyBlockHolding(bool wanted, int64_t *shortEndAt, int32_t *failures);
    // With nothing ready, waits for the oldest read in flight and files its block.
    void WaitForOldestRead(int32_t *failures);
    int32_t PumpReadAhead(int32_t length = 0);  // 0: blockSize
    bool PendingBlockHolds(int64_t offset) const;
};
