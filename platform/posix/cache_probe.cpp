// POSIX backend: the page-cache probe behind unbuffered opens (see files.cpp).
//
// An unbuffered read of data that is already in the cache reads it from the device again, through
// the device path and the page pinning of direct I/O: a library just copied or downloaded costs
// three times what copying it out of the cache would. Data that is not cached is still best read
// past the cache (the device pace, and a pass over a large library evicts nothing else), so the
// choice is made per file, from its first block.
#include "platform/posix/cache_probe.h"

#include <sys/uio.h>

#include <cerrno>

#include "platform/posix/fault_switchboard.h"

CacheVerdict ProbeFirstBlock(int fd) {
    int injected = 0;
    if (fault::TakeCacheProbeFault(&injected)) {
        return injected == EAGAIN ? CacheVerdict::Uncached : CacheVerdict::Unknown;
    }
#ifdef RWF_NOWAIT
    // One page: enough to tell, and small enough that the copy costs nothing.
    alignas(64) char block[4096];
    struct iovec vector = {block, sizeof block};
    ssize_t got;
    do got = preadv2(fd, &vector, 1, 0, RWF_NOWAIT);
    while (got < 0 && errno == EINTR);
    if (got >= 0) return CacheVerdict::Cached;
    if (errno == EAGAIN) return CacheVerdict::Uncached;
#else
    (void)fd;
#endif
    return CacheVerdict::Unknown;
}
