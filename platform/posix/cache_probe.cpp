// POSIX backend: the page-cache probe behind unbuffered opens for reading, at their first read.
//
// An unbuffered read of data that is already in the cache reads it from the device again, through
// the device path and the page pinning of direct I/O: a library just copied or downloaded costs
// three times what copying it out of the cache would. Data that is not cached is still best read
// past the cache (the device pace, and a pass over a large library evicts nothing else), so the
// choice is made per file, from the first bytes it reads. Asked with the first read itself, the
// question costs nothing more where the answer is "cached".
#include "platform/posix/cache_probe.h"

#include <fcntl.h>
#include <sys/uio.h>

#include <cerrno>

#include "platform/posix/fault_switchboard.h"
#include "platform/system_cache.h"

namespace {

thread_local int64_t filesReadPastTheCache = 0;

// What the cache holds of the request, read without waiting: the byte count (0: the end of the
// file), or -1 when nothing is cached there (EAGAIN) or the system cannot tell.
int64_t ReadWithoutWaiting(int fd, void *buffer, uint32_t length, uint64_t offset) {
    int injected = 0;
    if (fault::TakeCacheProbeFault(&injected)) return -1;
#ifdef RWF_NOWAIT
    struct iovec vector = {buffer, length};
    ssize_t got;
    do got = preadv2(fd, &vector, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    while (got < 0 && errno == EINTR);
    return got >= 0 ? got : -1;
#else
    (void)fd, (void)buffer, (void)length, (void)offset;
    return -1;
#endif
}

// Turns direct I/O on for a file opened through the cache (a file system that refuses it keeps
// the cache: the same data). An overlapped handle loses the open's O_NONBLOCK at the same time,
// which its first ring request would otherwise clear (FileObject::ringStatusFlags).
void ReadPastTheCache(FileObject *file) {
    const int kept = file->overlapped ? 0 : O_NONBLOCK;
    if (fcntl(file->fd, F_SETFL, kept | O_DIRECT) != 0 && file->overlapped) {
        fcntl(file->fd, F_SETFL, kept);
    }
    if (file->overlapped) file->ringStatusFlags = -1;
}

}  // namespace

bool FirstReadThroughTheCache(FileObject *file, void *buffer, uint32_t length, uint64_t offset,
                              uint32_t *got) {
    file->cacheUndecided = false;
    *got = 0;
    const int64_t cached = ReadWithoutWaiting(file->fd, buffer, length, offset);
    if (cached < 0) {
        ReadPastTheCache(file);
        filesReadPastTheCache += 1;
        return false;
    }
    file->readsCached = true;
    *got = static_cast<uint32_t>(cached);
    return true;
}

int64_t ThreadFilesReadPastTheCache() { return filesReadPastTheCache; }
