// The buffered file writer: synchronous writes, or overlapped write-behind through a pool of
// sector-aligned blocks, with the read-back that keeps unbuffered writes on whole sectors.
#include "fileio/file_writer.h"

#include <climits>
#include <cstring>
#include <new>

#include "fileio/file_calls.h"
#include "fileio/path_utf8.h"

WriteErrorHookFn WriteErrorHook = nullptr;

namespace {

constexpr int32_t kSectorSize = 4096;

// Unbuffered block sizes stay on whole sectors; anything below one sector becomes one sector.
int32_t RoundToSectors(int32_t size) {
    if (size < kSectorSize) return kSectorSize;
    int64_t rounded = ((int64_t)size + kSectorSize - 1) / kSectorSize * kSectorSize;
    if (rounded > INT32_MAX) rounded = (int64_t)INT32_MAX / kSectorSize * kSectorSize;
    return (int32_t)rounded;
}

// A block whose memory or event cannot be had is not made at all, so no caller ever copies
// into a block without storage.
WriteBlock *CreateWriteBlock(int32_t size) {
    if (size <= 0 || size > INT32_MAX - (kSectorSize - 1)) return nullptr;
    WriteBlock *block = new (std::nothrow) WriteBlock;
    if (block == nullptr) return nullptr;
    block->capacity = size;
    block->fill = 0;
    block->fileOffset = 0;
    int32_t storageSize = size + (kSectorSize - 1);
    block->storage.Resize(storageSize, true);
    memset(&block->overlapped, 0, sizeof(block->overlapped));
    if (block->storage.size != storageSize) {
        block->storage.Release();
        delete block;
        return nullptr;
    }
    uintptr_t start = (uintptr_t)block->storage.data;
    block->data = (uint8_t *)((start + (kSectorSize - 1)) & ~(uintptr_t)(kSectorSize - 1));
    block->overlapped.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (block->overlapped.hEvent == nullptr) {
        block->storage.Release();
        delete block;
        return nullptr;
    }
    return block;
}

void DestroyWriteBlock(WriteBlock *block) {
    if (block == nullptr) return;
    if (block->overlapped.hEvent != nullptr) CloseHandle(block->overlapped.hEvent);
    block->storage.Release();
    delete block;
}

// Reads the sector at `offset` into `sector` (aligned, 4096 bytes) and waits for it. Whatever
// the read does not deliver, because it fails or lies beyond the end of the file, stays zero.
void ReadSector(HANDLE handle, WriteBlock *block, uint8_t *sector, int64_t offset) {
    memset(sector, 0, kSectorSize);
    SetOverlappedOffset(&block->overlapped, offset);
    ResetEvent(block->overlapped.hEvent);
    DWORD got = 0;
    if (!ReadFile(handle, sector, kSectorSize, &got, &block->overlapped) &&
        GetLastError() == ERROR_IO_PENDING) {
        WaitForSingleObject(block->overlapped.hEvent, INFINITE);
        GetOverlappedResult(handle, &block->overlapped, &got, FALSE);
    }
}

}  // namespace

FileWriter::FileWriter(const char *path, WriteMode requestedMode, int32_t requestedBlockSize,
                       int32_t requestedBlockCount, int32_t requestedMaxPending, bool append,
                       bool share) {
    if (path == nullptr) return;

    if (requestedMode == WriteMode::Sync) {
        mode = WriteMode::Sync;
    } else if (requestedMode == WriteMode::AsyncUnbuffered && !append) {
        mode = WriteMode::AsyncUnbuffered;
        requestedBlockSize = RoundToSectors(requestedBlockSize);
    } else {
        mode = WriteMode::Async;
        // A block that holds no byte would make Write spin forever; give it one sector instead.
        if (requestedBlockSize <= 0) requestedBlockSize = kSectorSize;
    }

    DWORD access = GENERIC_WRITE;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (requestedMode == WriteMode::Buffered) {
        // A handle without FILE_FLAG_OVERLAPPED: a write with an overlapped record goes to the
        // record's offset and is over when the call returns.
        access = GENERIC_READ | GENERIC_WRITE;
    } else if (requestedMode != WriteMode::Sync) {
        // The overlapped modes read as well: unbuffered writes read sectors back through the
        // same handle.
        access = GENERIC_READ | GENERIC_WRITE;
        flags |= FILE_FLAG_OVERLAPPED;
        if (requestedMode == WriteMode::AsyncWriteThrough ||
            requestedMode == WriteMode::AsyncUnbuffered)
            flags |= FILE_FLAG_WRITE_THROUGH;
        if (mode == WriteMode::AsyncUnbuffered) flags |= FILE_FLAG_NO_BUFFERING;
    }
    DWORD shareMode = share ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : FILE_SHARE_READ;
    DWORD creation = append ? OPEN_ALWAYS : CREATE_ALWAYS;

    WidePath wide;
    if (wide.ForSystem(path) != nullptr)
        handle = CreateFileW(wide.Get(), access, shareMode, nullptr, creation, flags, nullptr);
    else
        handle = CreateFileA(path, access, shareMode, nullptr, creation, flags, nullptr);
    if (!IsOpen()) return;

    if (mode != WriteMode::Sync) {
        blockSize = requestedBlockSize;
        blockCount = requestedBlockCount;
        maxPending = requestedMaxPending;
        for (int32_t i = 0; i < blockCount; ++i) {
            WriteBlock *block = CreateWriteBlock(blockSize);
            if (block != nullptr) KeepIdle(block);
        }
    }
    if (append) Seek(GetSize());
}

void FileWriter::ReportWriteError(DWORD error) {
    ++writeErrors;
    WriteErrorHookFn hook = WriteErrorHook;
    if (hook != nullptr) hook(nullptr, error == ERROR_DISK_FULL ? WriteErrorDiskFull : WriteErrorOther);
}

FileWriter::~FileWriter() {
    if (IsOpen() && mode != WriteMode::Sync) Flush(true);
    for (int32_t i = idleBlocks.Count() - 1; i >= 0; --i)
        DestroyWriteBlock((WriteBlock *)idleBlocks.At(i));
    for (int32_t i = pendingBlocks.Count() - 1; i >= 0; --i)
        DestroyWriteBlock((WriteBlock *)pendingBlocks.At(i));
    if (IsOpen()) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    idleBlocks.Release();
    pendingBlocks.Release();
}

void FileWriter::KeepIdle(WriteBlock *block) {
    block->fill = 0;
    if (idleBlocks.Append(block) == nullptr) DestroyWriteBlock(block);
}

bool FileWriter::IssueBlock(WriteBlock *block, bool assignPosition) {
    if (block == nullptr || block->fill <= 0) return false;
    if (assignPosition) {
        block->fileOffset = position;
        position += block->fill;
        if (highWater < position) highWater = position;
    }
    if (mode == WriteMode::AsyncUnbuffered && block->fill % kSectorSize != 0) {
        // Complete the last sector with what the file holds behind the new data. The sector is
        // read into the block itself, right where it goes, after the head of the sector that
        // the caller wrote has been put aside.
        int32_t tail = block->fill % kSectorSize;
        int32_t sectorStart = block->fill - tail;
        uint8_t head[kSectorSize];
        memcpy(head, block->data + sectorStart, (size_t)tail);
        ReadSector(handle, block, block->data + sectorStart, block->fileOffset + sectorStart);
        memcpy(block->data + sectorStart, head, (size_t)tail);
        block->fill += kSectorSize - tail;
    }

    SetOverlappedOffset(&block->overlapped, block->fileOffset);
    ResetEvent(block->overlapped.hEvent);
    DWORD written = 0;
    if (WriteFile(handle, block->data, (DWORD)block->fill, &written, &block->overlapped)) {
        // Done at once (a synchronous handle, or the system finished it): a count short of the
        // block means its tail never reached the file.
        if (written < (DWORD)block->fill) ReportWriteError(ERROR_DISK_FULL);
        block->fill = 0;
        return false;
    }
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        if (pendingBlocks.Append(block) != nullptr) return true;
        // No room to track it: see the write through here instead of losing sight of it.
        if (!GetOverlappedResult(handle, &block->overlapped, &written, TRUE))
            ReportWriteError(GetLastError());
        block->fill = 0;
        return false;
    }
    ReportWriteError(error);
    block->fill = 0;
    return false;
}

// Looks at the oldest write in flight, waiting for it or not, and takes it off pendingBlocks
// when it is over: finished or failed, the block goes back to idleBlocks; aborted, nothing
// reached the file and the same data goes out again at its own offset.
FileWriter::Collected FileWriter::CollectOldest(bool wait) {
    WriteBlock *block = (WriteBlock *)pendingBlocks.At(0);
    DWORD transferred = 0;
    if (GetOverlappedResult(handle, &block->overlapped, &transferred, wait ? TRUE : FALSE)) {
        pendingBlocks.DeleteAt(0);
        KeepIdle(block);
        return Collected::Done;
    }
    DWORD error = GetLastError();
    if (!wait && (error == ERROR_IO_INCOMPLETE || error == ERROR_IO_PENDING))
        return Collected::Running;
    pendingBlocks.DeleteAt(0);
    if (error == ERROR_OPERATION_ABORTED) {
        if (!IssueBlock(block, false)) KeepIdle(block);
        return Collected::Reissued;
    }
    // The data of a failed write is dropped; the failure is reported once and the block reused.
    ReportWriteError(error);
    KeepIdle(block);
    return Collected::Done;
}

void FileWriter::Flush(bool all) {
    if (!IsOpen() || mode == WriteMode::Sync) return;
    if (all && idleBlocks.Count() > 0) {
        if (IssueBlock((WriteBlock *)idleBlocks.At(0), true)) idleBlocks.DeleteAt(0);
    }
    while (pendingBlocks.Count() > 0) {
        if (CollectOldest(true) == Collected::Done && !all) return;
    }
}

int32_t FileWriter::WriteThroughBlocks(const void *data, int32_t count) {
    if (!IsOpen()) return 0;
    if (count < 0) return 0;
    if (mode == WriteMode::Sync) {
        DWORD written = 0;
        if (!WriteFile(handle, data, (DWORD)count, &written, nullptr))
            ReportWriteError(GetLastError());
        position += written;
        if (highWater < position) highWater = position;
        return (int32_t)written;
    }
    if (count == 0) return 0;

    const uint8_t *source = (const uint8_t *)data;
    int32_t remaining = count;
    while (remaining > 0) {
        if (idleBlocks.Count() == 0 && pendingBlocks.Count() > 0) CollectOldest(false);
        if (idleBlocks.Count() == 0) {
            if (pendingBlocks.Count() >= maxPending) Flush(false);
            if (idleBlocks.Count() == 0) {
                WriteBlock *block = CreateWriteBlock(blockSize);
                if (block != nullptr) {
                    KeepIdle(block);
                } else if (pendingBlocks.Count() > 0) {
                    Flush(false);  // no memory for another block: wait for one to come back
                }
                if (idleBlocks.Count() == 0) {
                    // Nowhere to put the data: it is dropped like the data of a failed write.
                    ReportWriteError(ERROR_NOT_ENOUGH_MEMORY);
                    return count;
                }
            }
        }
        WriteBlock *block = (WriteBlock *)idleBlocks.At(0);
        int32_t room = block->capacity - block->fill;
        int32_t take = remaining < room ? remaining : room;
        memcpy(block->data + block->fill, source, (size_t)take);
        block->fill += take;
        source += take;
        remaining -= take;
        if (block->fill >= block->capacity) {
            if (IssueBlock(block, true)) idleBlocks.DeleteAt(0);
        }
    }
    return count;
}

bool FileWriter::Seek(int64_t target) {
    if (!IsOpen()) return true;
    if (mode == WriteMode::Sync) {
        position = target;
        if (highWater < position) highWater = position;
        return !MoveFilePointer(handle, target);
    }
    // A negative offset would reach no file and, in the unbuffered mode, a negative fill.
    if (target < 0) return true;
    Flush(true);
    position = target;
    if (highWater < position) highWater = position;
    if (mode == WriteMode::AsyncUnbuffered && target % kSectorSize != 0) {
        // Unbuffered writes start on a sector: go back to its start and carry its old head in
        // the current block, so the whole sector is written back. Without an idle block a new
        // one is made, else the next write would start off the sector.
        if (idleBlocks.Count() == 0) {
            WriteBlock *fresh = CreateWriteBlock(blockSize);
            if (fresh != nullptr) KeepIdle(fresh);
        }
        if (idleBlocks.Count() > 0) {
            WriteBlock *block = (WriteBlock *)idleBlocks.At(0);
            position = target / kSectorSize * kSectorSize;
            ReadSector(handle, block, block->data, position);
            block->fill = (int32_t)(target % kSectorSize);
        }
    }
    return false;
}

bool FileWriter::OverwriteHeld(int64_t offset, const void *data, int32_t count) {
    WriteBlock *block = BlockBeingFilled();
    if (!IsOpen() || block == nullptr || count < 0 || offset < position ||
        offset + count > position + block->fill) {
        return false;
    }
    std::memcpy(block->data + (offset - position), data, (size_t)count);
    return true;
}

int64_t FileWriter::GetSize() {
    if (!IsOpen()) return 0;
    // A size the system cannot tell leaves what the writer itself knows.
    int64_t systemSize = 0;
    QueryFileSize(handle, &systemSize);
    int64_t logical = position;
    if (mode != WriteMode::Sync && idleBlocks.Count() > 0)
        logical += ((WriteBlock *)idleBlocks.At(0))->fill;
    // The largest of the three: after a seek past the end the file is shorter than highWater,
    // and data held in the current block may already reach further than highWater.
    int64_t size = systemSize > highWater ? systemSize : highWater;
    return size > logical ? size : logical;
}

