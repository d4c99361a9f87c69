// POSIX backend: share modes through open-file-description locks.
//
// Two byte positions far beyond any data carry the marks: a shared lock on one says "this open
// has write access", a shared lock on the other says "this open refuses writers". Such locks
// belong to the open file description, so they separate two handles of one process as well as
// two processes, and they vanish when the descriptor is closed, also when a process dies.
//
// Each open first sets its own marks and only then looks for the other side's, so two opens that
// race can at worst both be refused, never both admitted. Only write sharing is enforced: every
// open of this tool shares reading.
#include "platform/posix/share_modes.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr off_t kOpenForWriting = INT64_MAX - 1;
constexpr off_t kRefusesWriters = INT64_MAX - 2;

// 1: marked; 0: the file system keeps no such locks (nothing to enforce); -1: conflict.
int Mark(int fd, off_t position) {
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = position;
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 1;
    return (errno == EAGAIN || errno == EACCES) ? -1 : 0;
}

// true when another open file description holds a mark at `position`.
bool MarkedElsewhere(int fd, off_t position) {
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = position;
    probe.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

}  // namespace

bool AcquireShareMode(int fd, bool writeAccess, bool sharesWrite) {
    bool enforced = true;
    if (writeAccess) {
        int marked = Mark(fd, kOpenForWriting);
        if (marked < 0) return false;
        enforced = marked > 0;
    }
    if (!sharesWrite && enforced) {
        int marked = Mark(fd, kRefusesWriters);
        if (marked < 0) return false;
        enforced = marked > 0;
    }
    if (!enforced) return true;
    if (writeAccess && MarkedElsewhere(fd, kRefusesWriters)) return false;
    if (!sharesWrite && MarkedElsewhere(fd, kOpenForWriting)) return false;
    return true;
}
