// Overlapped read-ahead of the file reader: a fixed set of blocks in one aligned slab circulates
// free -> pending (read issued) -> ready (read finished) -> free, keeping several block reads in
// flight ahead of the read position. Completions are collected in issue order, without waiting
// while there is data to deliver and with one wait when there is none.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fileio/file_reader.h"

namespace {

// The slab of the last overlapped reader destroyed, kept for the next reader that needs one of
// the same size. The tool opens one reader per file; a slab of fresh pages would cost a page
// fault per page on every file (on some virtual machines a trap to the host each, more than
// reading the data into it), and the allocator hands large blocks back to the system at once.
// At most one slab is kept, so memory never grows beyond the largest reader's.
std::mutex spareSlabLock;
HeapBuffer spareSlab{4096};

ReadBlock *BlockAt(const PtrList &list, int32_t index) { return (ReadBlock *)list.At(index); }

// Room for `count` pointers taken up front: lists that never shrink and never hold more than
// every block then never need memory again, so a block cannot get lost between two queues.
bool Reserve(PtrList &list, int32_t count) {
    list.Resize(8 * count, false);
    const bool reserved = list.size == 8 * count;
    list.Resize(0, false);
    return reserved;
}

void DestroyBlocks(PtrList &list, bool waitForReads) {
    for (int32_t i = 0; i < list.Count(); ++i) {
        ReadBlock *block = BlockAt(list, i);
        // The system may still be writing into the block's data: wait until it is done. A
        // block whose read finished at once has nothing in flight.
        if (waitForReads && block->bytesValid == 0) WaitForSingleObject(block->Event(), INFINITE);
        CloseHandle(block->Event());
        free(block);
    }
    list.Clear();
}

}  // namespace

void FileReader::SetUpBlocks(int32_t blockCount) {
    if (blockSize <= 0 || blockCount <= 0) return;
    const int64_t slabSize = (int64_t)blockSize * blockCount + (kAlign - 1);
    if (slabSize > INT32_MAX) return;
    // Without its slab (or room in the queues) the reader keeps no blocks and delivers nothing.
    {
        std::lock_guard<std::mutex> hold(spareSlabLock);
        if (buffer.size == 0 && spareSlab.size == slabSize) buffer.SwapStorage(spareSlab);
    }
    buffer.Resize((int32_t)slabSize, true);
    if (buffer.size != slabSize) return;
    if (!Reserve(freeBlocks, blockCount) || !Reserve(pendingBlocks, blockCount) ||
        !Reserve(readyBlocks, blockCount)) {
        return;
    }
    uint8_t *slab = AlignUp(buffer.data);
    for (int32_t i = 0; i < blockCount; ++i) {
        ReadBlock *block = (ReadBlock *)calloc(1, sizeof(ReadBlock));
        if (block == nullptr) return;
        block->overlapped.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        if (block->overlapped.hEvent == nullptr) {
            free(block);
            return;
        }
        block->data = slab + (size_t)i * (size_t)blockSize;
        freeBlocks.Append(block);
    }
}

void FileReader::SeekOverlapped() {
    // Blocks already read or in flight stay useful when the new position lies between the
    // first finished block and the next read to issue; otherwise the read-ahead starts over
    // at the target. Nothing is cancelled: stale blocks are recycled as they come up.
    const ReadBlock *first = BlockAt(readyBlocks, 0);
    if (position <= readAheadPos && first != nullptr && position >= first->FileOffset()) return;
    readAheadPos = position;
}

bool FileReader::PendingBlockHolds(int64_t offset) const {
    for (int32_t i = 0; i < pendingBlocks.Count(); ++i) {
        const int64_t start = BlockAt(pendingBlocks, i)->FileOffset();
        if (start <= offset && offset < start + blockSize) return true;
    }
    return false;
}

int32_t FileReader::PumpReadAhead(int32_t length) {
    // Collect finished reads, strictly in issue order. A read that reports no data is left for
    // the wait in ReadOverlapped to judge.
    while (pendingBlocks.Count() > 0) {
        ReadBlock *block = BlockAt(pendingBlocks, 0);
        if (block->bytesValid == 0) {
            DWORD got = 0;
            if (!GetOverlappedResult(handle, &block->overlapped, &got, FALSE) || got == 0) break;
            block->bytesValid = got;
        }
        pendingBlocks.TakeFirst();
        readyBlocks.Append(block);
    }

    const int32_t lastFree = freeBlocks.Count() - 1;
    if (lastFree < 0) return 0;
    if (readAheadPos < position) readAheadPos = position;
    if (mode == ReadMode::ReadAheadUnbuffered) readAheadPos &= ~(int64_t)(kAlign - 1);
    if (readAheadPos >= size) return 0;

    // The most recently freed block is reused first.
    ReadBlock *block = BlockAt(freeBlocks, lastFree);
    ResetEvent(block->Event());
    block->SetFileOffset(readAheadPos);
    if (length <= 0 || length > blockSize) length = blockSize;
    readAheadPos += length;
    DWORD got = 0;
    if (ReadFile(handle, block->data, (DWORD)length, &got, &block->overlapped)) {
        if (got == 0) return 1;
        block->bytesValid = got;
    } else {
        if (GetLastError() != ERROR_IO_PENDING) return 1;
        block->bytesValid = 0;
    }
    freeBlocks.DeleteAt(lastFree);
    pendingBlocks.Append(block);
    return 0;
}

ReadBlock *FileReader::ReadyBlockHolding(bool wanted, int64_t *shortEndAt, int32_t *failures) {
    while (readyBlocks.Count() > 0) {
        ReadBlock *block = BlockAt(readyBlocks, 0);
        const int64_t offset = block->FileOffset();
        if (offset <= position && position < offset + block->bytesValid) return block;
        // A short block that ended at or before the position it was read for. Seen twice in one
        // call, the file has become shorter than its size says (cut by somebody else): without
        // this, reading the same aligned block again and again would never end.
        if (wanted && block->bytesValid < (uint32_t)blockSize && offset <= position &&
            position < offset + blockSize) {
            if (*shortEndAt == position) ++*failures;
            *shortEndAt = position;
        }
        readyBlocks.DeleteAt(0);
        freeBlocks.Append(block);
    }
    return nullptr;
}

void FileReader::WaitForOldestRead(int32_t *failures) {
    if (pendingBlocks.Count() == 0 || readyBlocks.Count() != 0) return;
    ReadBlock *block = (ReadBlock *)pendingBlocks.TakeFirst();
    DWORD got = 0;
    if (block->bytesValid != 0) {
        readyBlocks.Append(block);
    } else if (GetOverlappedResult(handle, &block->overlapped, &got, TRUE) && got != 0) {
        block->bytesValid = got;
        readyBlocks.Append(block);
    } else {
        ++*failures;
        block->bytesValid = 0;
        freeBlocks.Append(block);
    }
}

int32_t FileReader::ReadOverlapped(void *destination, int32_t n) {
    uint8_t *out = (uint8_t *)destination;
    if (position + n > size) n = (int32_t)(size - position);
    if (n < 1) return 0;

    int32_t failures = failed ? 1 : 0;
    int32_t total = 0;
    int64_t shortEndAt = -1;
    for (;;) {
        for (;;) {
            ReadBlock *block = ReadyBlockHolding(n > 0, &shortEndAt, &failures);
            if (block == nullptr || n < 1) break;
            const int64_t offset = block->FileOffset();
            const int64_t end = offset + block->bytesValid;
            int32_t take = n;
            if (end - position < take) take = (int32_t)(end - position);
            memcpy(out, block->data + (position - offset), (size_t)take);
            position += take;
            out += take;
            total += take;
            n -= take;
        }

        if (n > 0 && readAheadPos != position && !PendingBlockHolds(position)) {
            readAheadPos = position;
        }
        failures += PumpReadAhead();
        if (n <= 0) break;

        WaitForOldestRead(&failures);
        if (pendingBlocks.Count() == 0 && readyBlocks.Count() == 0) break;
        if (failures != 0) {
            failed = true;
            return total;
        }
    }

    if (failures != 0) {
        failed = true;
    } else {
        PumpReadAhead();  // leave one more read in flight for the next call
    }
    return total;
}

int32_t FileReader::ViewOverlapped(const uint8_t **bytes) {
    // Read's steps for a request that the block holding the position satisfies, without the
    // copy: the same waits, the same reads issued, the same failures.
    if (position >= size) return 0;
    int32_t failures = failed ? 1 : 0;
    int64_t shortEndAt = -1;
    int32_t count = 0;
    // The first look after the open or a Seek reads no more than it needs to begin with: a scan
    // may stop after the first frame (a constant-bitrate file that its tag describes, which is
    // looked at again on every run). From the next look on, every idle block reads ahead.
    const bool first = !viewing;
    viewing = true;
    for (;;) {
        ReadBlock *block = ReadyBlockHolding(true, &shortEndAt, &failures);
        if (block != nullptr) {
            int64_t end = block->FileOffset() + block->bytesValid;
            if (end > size) end = size;
            *bytes = block->data + (position - block->FileOffset());
            count = (int32_t)(end - position);
            if (first) return count;
            failures += PumpReadAhead();
            break;
        }
        if (readAheadPos != position && !PendingBlockHolds(position)) readAheadPos = position;
        failures += PumpReadAhead(first ? kFirstViewRead : 0);
        WaitForOldestRead(&failures);
        if (pendingBlocks.Count() == 0 && readyBlocks.Count() == 0) break;
        if (failures != 0) {
            failed = true;
            return 0;
        }
    }

    if (failures != 0) {
        failed = true;
        return count;
    }
    // A caller that looks at the bytes in place takes them a block at a time: keep every idle
    // block reading ahead of it (their results are judged when they are waited for).
    while (freeBlocks.Count() > 0) {
        const int32_t inFlight = pendingBlocks.Count() + readyBlocks.Count();
        PumpReadAhead();
        if (pendingBlocks.Count() + readyBlocks.Count() == inFlight) break;
    }
    return count;
}

void FileReader::ReleaseBlocks() {
    DestroyBlocks(freeBlocks, false);
    DestroyBlocks(readyBlocks, false);
    DestroyBlocks(pendingBlocks, true);
}

void FileReader::ReleaseSlab() {
    // Only once no read can still be writing into it (the blocks were waited for).
    if (IsOverlapped() && buffer.size > 0) {
        std::lock_guard<std::mutex> hold(spareSlabLock);
        buffer.SwapStorage(spareSlab);
    }
    buffer.Release();
}
