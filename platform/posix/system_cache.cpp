// POSIX backend: reading files into the page cache ahead of their use (system_cache.h).
#include "platform/system_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/handles.h"

namespace {

// Whether the page cache holds the file's first page, asked of the page tables (mincore), which
// starts no read. (A read with RWF_NOWAIT that misses starts the system's read-ahead, which on a
// fast device may end before the call returns and make a cold file look cached.)
bool FirstPageCached(int fd) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return true;
    void *view = mmap(nullptr, (size_t)page, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return true;  // cannot tell: as if cached, nothing is read
    unsigned char resident = 0;
    const bool cached = mincore(view, (size_t)page, &resident) != 0 || (resident & 1) != 0;
    munmap(view, (size_t)page);
    return cached;
}

// Waits until the byte at `offset` is in the cache.
void TouchByte(int fd, off_t offset) {
    char byte;
    ssize_t got;
    do got = pread(fd, &byte, 1, offset);
    while (got < 0 && errno == EINTR);
}

}  // namespace

bool CanReadIntoSystemCache() { return true; }

BOOL ReadIntoSystemCache(HANDLE handle) {
    FileObject *file = AsFile(handle);
    if (file == nullptr || !file->canRead) return FALSE;
    // Bounded by the size the open saw (the handle is a regular file's): a file that grows
    // meanwhile is not followed.
    const off_t size = file->statusAtOpen.st_size;
    if (size <= 0) return FALSE;
    // Data that is cached already (a library just copied) is not read twice, nor dropped later.
    if (FirstPageCached(file->fd)) return FALSE;
    // The kernel reads the whole file in few large requests and copies nothing to us; the two
    // reads wait for the first and the last page, which the requests bring in order.
    posix_fadvise(file->fd, 0, size, POSIX_FADV_WILLNEED);
    TouchByte(file->fd, 0);
    TouchByte(file->fd, size - 1);
    return TRUE;
}

void ForgetCachedData(HANDLE handle) {
    FileObject *file = AsFile(handle);
    if (file != nullptr) posix_fadvise(file->fd, 0, 0, POSIX_FADV_DONTNEED);
}

int32_t FreeMemoryPercent() {
    struct sysinfo info;
    if (sysinfo(&info) != 0 || info.totalram == 0) return -1;
    return (int32_t)((uint64_t)info.freeram * 100 / info.totalram);
}
