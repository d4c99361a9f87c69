// Writes one file front to back, with occasional repositioning. Sync writes go straight to the
// system; the overlapped modes gather data in a pool of blocks whose writes run in the
// background (write-behind). Write errors go to WriteErrorHook, not to results.
#pragma once

#include <cstdint>
#include <cstring>

#include "fileio/heap_buffer.h"
#include "platform/platform.h"

enum class WriteMode : int32_t {
    Sync = 0,               // each Write is one synchronous system write; no blocks
    Async = 1,              // write-behind through the block pool
    AsyncWriteThrough = 2,  // as Async, and the system writes through its cache to the disk
    // As AsyncWriteThrough, past the system cache: blocks and writes on whole 4096-byte sectors.
    // With append it works as AsyncWriteThrough.
    AsyncUnbuffered = 3,
    // Gathered in the block pool as Async, but each full block (and Flush) is one synchronous
    // positioned write: for small files, where write-behind would buy nothing but the cost of
    // handing each block to the system and collecting it again.
    Buffered = 4,
};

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
    // append keeps an existing file and continues at its end (else the file is created or
    // emptied); share lets others write the file meanwhile. Not open when the file cannot be
    // opened or path is null (test IsOpen); nothing is reported.
    FileWriter(const char *path, WriteMode mode, int32_t blockSize, int32_t blockCount,
               int32_t maxPending, bool append, bool share);
    ~FileWriter();
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }
    // Takes count bytes. In the overlapped modes it returns count even when they are dropped
    // (failed write, no memory); Sync returns what the system wrote. Losses go to
    // WriteErrorHook and writeErrors.
    int32_t Write(const void *data, int32_t count) {
        // The usual call (a frame offset of an index file) adds a few bytes to the block being
        // filled and leaves room behind them: nothing else to do, and nothing to call.
        WriteBlock *block = BlockBeingFilled();
        if (block != nullptr && count > 0 && count < block->capacity - block->fill) {
            std::memcpy(block->data + block->fill, data, (size_t)count);
            block->fill += count;
            return count;
        }
        return WriteThroughBlocks(data, count);
    }
    // Later writes go to target. The overlapped modes first wait until every write so far is
    // over. True when not open or the position was refused (or is negative, overlapped).
    bool Seek(int64_t target);
    // all: issues the block being filled and waits for every write in flight. Otherwise waits
    // only until one write in flight is over (none: returns at once). Sync has nothing to flush.
    void Flush(bool all);
    // Replaces count bytes at offset when all of them are still held in the block being filled
    // (not yet handed to the system), so that a file short enough to be held whole goes out in
    // one write. False, and nothing changed, otherwise.
    bool OverwriteHeld(int64_t offset, const void *data, int32_t count);
    // Where the data written so far ends, held data included; asks the system nothing.
    int64_t WrittenEnd() const {
        const WriteBlock *block = BlockBeingFilled();
        return position + (block != nullptr ? block->fill : 0);
    }
    // The logical end of the file: the larger of what the system reports and what has been
    // written or sought to, data still held in the block being filled included.
    int64_t GetSize();

    int64_t position = 0;
    int64_t highWater = 0;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Effective mode: Sync, Async (also for AsyncWriteThrough, Buffered and appending
    // AsyncUnbuffered, which differ only in how the file was opened) or AsyncUnbuffered.
    WriteMode mode = WriteMode::Sync;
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

    // The block that writes fill (the first idle one; none in Sync mode or before the first).
    WriteBlock *BlockBeingFilled() const {
        if (idleBlocks.Count() == 0) return nullptr;
        WriteBlock *block;
        std::memcpy(&block, idleBlocks.data, sizeof block);
        return block;
    }
    int32_t WriteThroughBlocks(const void *data, int32_t count);
    bool IssueBlock(WriteBlock *block, bool assignPosition);
    Collected CollectOldest(bool wait);
    // Resets the block's fill and appends it to idleBlocks (or frees it if the list cannot grow).
    void KeepIdle(WriteBlock *block);
    void ReportWriteError(DWORD error);
};

inline int64_t WriteUint32LE(uint32_t value, FileWriter *writer) {
    const uint8_t bytes[4] = {(uint8_t)(value & 0xFF), (uint8_t)((value >> 8) & 0xFF),
                              (uint8_t)((value >> 16) & 0xFF), (uint8_t)((value >> 24) & 0xFF)};
    return writer->Write(bytes, 4);
}
