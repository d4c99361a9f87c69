// POSIX backend: reading files into the page cache ahead of their use (system_cache.h).
#include "platform/system_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

}  // namespace

bool CanReadIntoSystemCache() { return true; }

BOOL ReadIntoSystemCache(HANDLE handle, void *scratch, DWORD scratchSize) {
    FileObject *file = AsFile(handle);
    if (file == nullptr || !file->canRead || scratch == nullptr || scratchSize == 0) return FALSE;
    // Bounded by the size the file has now: a device or a pipe behind a link reports none, and
    // a file that grows meanwhile is not followed.
    struct stat record;
    if (fstat(file->fd, &record) != 0 || !S_ISREG(record.st_mode) || record.st_size <= 0) {
        return FALSE;
    }
    // Data that is cached already (a library just copied) is not read twice, nor dropped later.
    if (FirstPageCached(file->fd)) return FALSE;
    // The kernel's own read-ahead turns these reads into few large requests.
    posix_fadvise(file->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (off_t at = 0; at < record.st_size;) {
        const ssize_t got = pread(file->fd, scratch, scratchSize, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        at += got;
    }
    return TRUE;
}

void ForgetCachedData(HANDLE handle) {
    FileObject *file = AsFile(handle);
    if (file != nullptr) posix_fadvise(file->fd, 0, 0, POSIX_FADV_DONTNEED);
}
