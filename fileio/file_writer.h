// Writes one file front to back, with occasional repositioning. Sync writes go straight to the
// system; the overlapped modes gather data in a pool of blocks whose writes run in the
// background (write-behind). Write errors go to WriteErrorHook, not to results.
#pragma once

#include <cstdint>

#include "fileio/heap_buffer.h"
#include "platform/platform.h"

enum WriteMode : int32_t { Sync = 0, Async = 1, AsyncWriteThrough = 2, AsyncUnbuffered = 3 };

constexpr int32_t WriteErrorDiskFull = -101010111;
constexpr int32_t WriteErrorOther = -101010110;

typedef void (*WriteErrorHookFn)(void *context, int32_t code);
extern WriteErrorHookFn WriteErrorHook;

struct WriteBlock {
    int64_t fileOffset = 0;
    int32_t fill = 0;
    int32_t capacity = 0;
    OVERLAPPED overlapped;
    uint8_t *data = nullptr;
    HeapBuffer storage{4096};
};

class FileWriter {
public:
    FileWriter(const char *path, int32_t mode, int32_t blockSize, int32_t blockCount,
               int32_t maxPending, bool append, bool share);
    ~FileWriter();
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }
    int32_t Write(const void *data, int32_t count);
    bool Seek(int64_t target);  // true on failure
    void Flush(bool all);
    int64_t GetSize();

    int64_t position = 0;
    int64_t highWater = 0;
    HANDLE handle = INVALID_HANDLE_VALUE;
    uint32_t mode = 0;
    int32_t blockSize = 0;
    int32_t blockCount = 0;
    int32_t maxPending = 0;
    PtrList idleBlocks;
    PtrList pendingBlocks;
    // Writes whose data was dropped (failed, or no memory to hold it). The hook is usually
    // unset, so this is how an owner learns that the file has holes and must not be trusted.
    int32_t writeErrors = 0;

private:
    enum class Collected { Running, Done, Reissued };

    bool IssueBlock(WriteBlock *block, bool assignPosition);
    Collected CollectOldest(bool wait);
    // Resets the block's fill and appends it to idleBlocks (or frees it if the list cannot grow).
    void KeepIdle(WriteBlock *block);
    void ReportWriteError(DWORD error);
};

int64_t WriteUint32LE(uint32_t value, FileWriter *writer);
