// File reader: opening (wide or narrow, with the retry for files held open for writing), the
// size, memory-held content (mapping or whole-file copy), synchronous reads through the aligned
// buffer, repositioning and destruction. The overlapped read-ahead lives in
// file_reader_overlapped.cpp.
#include "fileio/file_reader.h"

#include <cstdlib>
#include <cstring>

#include "fileio/path_utf8.h"

int32_t FirstFillCounter = 0;

namespace {

constexpr DWORD kOpenFlagsNormal = FILE_ATTRIBUTE_NORMAL;
constexpr DWORD kOpenFlagsUnbuffered = FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL;
constexpr DWORD kOpenFlagsOverlapped = FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL;
constexpr DWORD kOpenFlagsOverlappedUnbuffered =
    FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL;

// Two attempts: readers first refuse to share with writers; a file that somebody is writing
// is opened anyway, and its size is then asked for again before each use. The refusal is what
// keeps a second run from recreating an index file while this one reads it (its header for a
// verdict, its table for a seek); an MP3 file is never written by a run, so there it turns away
// only other programs' writers (on Windows: the POSIX marks are seen by this layer alone).
template <typename Char, typename OpenFn>
HANDLE OpenShared(OpenFn open, const Char *path, DWORD flags, bool *refreshSize) {
    HANDLE handle =
        open(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
        *refreshSize = true;
        handle = open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, flags, nullptr);
    }
    return handle;
}

}  // namespace

FileReader::FileReader(const char *path, ReadMode mode, int32_t blockSize, int32_t blockCount,
                       MemoryHold hold)
    : mode(mode) {
    if (blockSize % kAlign != 0) {
        // Widened so that a size near the 32-bit limit turns negative (and unusable) rather
        // than overflowing.
        blockSize = (int32_t)(((int64_t)blockSize & ~(int64_t)(kAlign - 1)) + kAlign);
    }
    const int64_t fill = (int64_t)blockSize * blockCount;

    DWORD flags = kOpenFlagsNormal;
    if (mode == ReadMode::SyncUnbuffered && fill >= kAlign && hold.mapMaxSize == 0) {
        flags = kOpenFlagsUnbuffered;
    } else if (mode == ReadMode::ReadAheadUnbuffered) {
        flags = kOpenFlagsOverlappedUnbuffered;
    } else if (mode >= ReadMode::ReadAhead) {
        flags = kOpenFlagsOverlapped;
    }

    Open(path, flags);
    if (!IsOpen()) return;

    if (!QueryFileSize(handle, &size)) size = 0;

    // Memory-held content is addressed with 32-bit positions, so nothing of 2 GiB or more.
    if (!IsOverlapped() && size < 0x80000000LL && (uint32_t)size < hold.mapMaxSize) {
        HoldInMemory((uint32_t)size, hold.mapMinSize);
    }

    if (IsOverlapped()) {
        this->blockSize = blockSize;
        SetUpBlocks(blockCount);
    } else if (!IsMemoryHeld() && fill >= kAlign && fill + (kAlign - 1) <= INT32_MAX) {
        buffer.Resize((int32_t)(fill + (kAlign - 1)), true);
    }
}

void FileReader::Open(const char *path, DWORD flags) {
    // The writer and stat make the same choice of form, so a path always leads all of them to
    // the same file: a failed wide open is final. (The narrow services read the bytes in the
    // ANSI code page, where a valid UTF-8 name can spell some other file.)
    WidePath wide;
    if (wide.ForSystem(path) != nullptr) {
        handle = OpenShared(CreateFileW, wide.Get(), flags, &refreshSize);
    } else {
        handle = OpenShared(CreateFileA, path, flags, &refreshSize);
    }
    if (handle == INVALID_HANDLE_VALUE) openError = GetLastError();
}

void FileReader::HoldInMemory(uint32_t sizeLow, uint32_t mapMinSize) {
    if (sizeLow >= mapMinSize) {
        mapping = CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping == nullptr) return;
        mappedView = (const uint8_t *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeLow);
        if (mappedView == nullptr) {
            CloseHandle(mapping);
            mapping = nullptr;
            return;
        }
        refreshSize = false;  // the view is a snapshot
        return;
    }
    if (sizeLow == 0) return;
    refreshSize = false;
    wholeFile = (uint8_t *)malloc(sizeLow);
    if (wholeFile == nullptr) return;
    DWORD got = 0;
    if (!ReadFile(handle, wholeFile, sizeLow, &got, nullptr) || got != sizeLow) {
        free(wholeFile);
        wholeFile = nullptr;
        // Normal reading goes on from the file pointer: put it back where position says.
        MoveFilePointer(handle, 0);
    }
}

bool FileReader::HoldWhole(uint32_t maxSize) {
    if (!IsOpen() || IsOverlapped() || IsMemoryHeld() || HasAlignedBuffer() || position != 0) {
        return false;
    }
    if (size <= 0 || size >= (int64_t)maxSize) return false;
    HoldInMemory((uint32_t)size, UINT32_MAX);  // a copy, never a mapping
    return wholeFile != nullptr;
}

void FileReader::RefreshSize() {
    // A size the system cannot give keeps the last one known.
    QueryFileSize(handle, &size);
}

int64_t FileReader::GetSize() {
    if (wholeFile != nullptr) return size;
    if (!IsOpen()) return 0;
    if (refreshSize) RefreshSize();
    return size;
}

int32_t FileReader::Read(void *destination, int32_t n) {
    viewLeft = 0;
    if (IsMemoryHeld()) {
        int64_t count = size - position;
        if (n < count) count = n;
        if (count <= 0) return 0;
        const uint8_t *content = mappedView != nullptr ? mappedView : wholeFile;
        memcpy(destination, content + position, (size_t)count);
        position += count;
        return (int32_t)count;
    }
    if (refreshSize) RefreshSize();
    if (!IsOpen() || n < 1) return 0;
    if (IsOverlapped()) return ReadOverlapped(destination, n);
    if (!HasAlignedBuffer()) {
        DWORD got = 0;
        if (!ReadFile(handle, destination, (DWORD)n, &got, nullptr)) return 0;
        position += got;
        return (int32_t)got;
    }
    return ReadBuffered((uint8_t *)destination, n);
}

int32_t FileReader::ReadBuffered(uint8_t *destination, int32_t n) {
    const uint8_t *aligned = AlignUp(buffer.data);
    int32_t total = 0;
    for (;;) {
        int32_t take = bufferFill - bufferPos;
        if (n - total < take) take = n - total;
        if (take > 0) {
            memcpy(destination + total, aligned + bufferPos, (size_t)take);
            bufferPos += take;
            position += take;
            total += take;
        }
        if (total >= n || !RefillBuffer()) return total;
    }
}

bool FileReader::RefillBuffer() {
    uint8_t *aligned = AlignUp(buffer.data);
    const int32_t fill = buffer.size - (kAlign - 1);
    bufferFill = 0;
    bufferPos = 0;
    int32_t request = fill;
    if (shortenNextFill) {
        // The first refill after opening or repositioning is shortened by a phase shared
        // by all readers, so that many readers started together do not issue their large
        // reads in lockstep.
        shortenNextFill = false;
        if (fill >= 16384) {
            request >>= fill >= 65536 ? (FirstFillCounter & 3) : (FirstFillCounter & 1);
            FirstFillCounter = (int32_t)((uint32_t)FirstFillCounter + 1u);
        }
    }
    if (mode == ReadMode::SyncUnbuffered && (position & (kAlign - 1)) != 0) {
        // Unbuffered reads start at aligned offsets; the bytes before position are skipped.
        MoveFilePointer(handle, position & ~(int64_t)(kAlign - 1));
        bufferPos = (int32_t)(position & (kAlign - 1));
    }
    DWORD got = 0;
    if (!ReadFile(handle, aligned, (DWORD)request, &got, nullptr) || got == 0 ||
        got <= (DWORD)bufferPos) {
        return false;
    }
    bufferFill = (int32_t)got;
    return true;
}

bool FileReader::CanView() const {
    return IsMemoryHeld() || (IsOpen() && (IsOverlapped() || HasAlignedBuffer()));
}

int32_t FileReader::View(const uint8_t **bytes) {
    viewLeft = 0;
    *bytes = nullptr;
    if (IsMemoryHeld()) {
        if (position >= size) return 0;
        *bytes = (mappedView != nullptr ? mappedView : wholeFile) + position;
        viewLeft = (int32_t)(size - position);  // memory-held content is below 2 GiB
        return viewLeft;
    }
    if (refreshSize) RefreshSize();
    if (!CanView()) return 0;
    if (IsOverlapped()) {
        viewLeft = ViewOverlapped(bytes);
        return viewLeft;
    }
    if (bufferPos >= bufferFill && !RefillBuffer()) return 0;
    *bytes = AlignUp(buffer.data) + bufferPos;
    viewLeft = bufferFill - bufferPos;
    return viewLeft;
}

void FileReader::Skip(int32_t n) {
    if (n > viewLeft) n = viewLeft;
    if (n <= 0) return;
    viewLeft -= n;
    position += n;
    if (!IsMemoryHeld() && !IsOverlapped()) bufferPos += n;
}

bool FileReader::Seek(int64_t target) {
    viewLeft = 0;
    viewing = false;
    failed = false;
    if (!IsOpen()) return true;
    if (refreshSize) RefreshSize();
    if (target < 0) target = 0;
    if (target > size) target = size;
    if (target == position) return false;

    const int64_t old = position;
    position = target;
    if (IsMemoryHeld()) return false;
    if (IsOverlapped()) {
        SeekOverlapped();
        return false;
    }
    if (HasAlignedBuffer()) {
        const int64_t bufferStart = old - bufferPos;
        if (target >= bufferStart && target < bufferStart + bufferFill) {
            bufferPos += (int32_t)(target - old);
            return false;
        }
        bufferFill = 0;
        bufferPos = 0;
    }
    shortenNextFill = true;
    return !MoveFilePointer(handle, target);
}

FileReader::~FileReader() {
    free(wholeFile);
    wholeFile = nullptr;
    // Blocks with a read in flight are waited for here, before the handle and the slab go.
    ReleaseBlocks();
    if (mappedView != nullptr) UnmapViewOfFile(mappedView);
    mappedView = nullptr;
    if (mapping != nullptr) CloseHandle(mapping);
    mapping = nullptr;
    if (IsOpen()) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    freeBlocks.Release();
    pendingBlocks.Release();
    readyBlocks.Release();
    ReleaseSlab();
}
