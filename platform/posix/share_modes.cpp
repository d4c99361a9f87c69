// POSIX backend: share modes through open-file-description locks.
//
// A range of byte positions far beyond any data carries the marks. Such locks belong to the open
// file description, so they separate two handles of one process as well as two processes, and
// they vanish when the last descriptor of the description is closed, also when a process dies.
// That last close is not always ours: the io_uring ring drops its reference to a file some time
// after a request's completion has been collected, and a mapping keeps a duplicate of the
// descriptor. So closing a handle takes its marks off explicitly, as closing a handle on Windows
// ends its share access whatever else still refers to the file. The kernel grants a lock
// request whole or not at all, so for the usual opens one request both leaves the mark and meets
// every mark it conflicts with:
//   - a reader that refuses writers holds a shared lock on the whole range: readers get along,
//     writers do not;
//   - a writer that refuses writers holds an exclusive lock on the whole range: it meets every
//     other mark;
//   - a writer that shares writing holds an exclusive lock on one byte of the range, a slot of
//     its own: it meets the readers and writers that refuse writers, and other writers that share
//     writing take other slots;
//   - a reader that shares writing leaves no mark and meets none.
// Two racing opens are decided by the kernel one after the other, as Windows decides them: of two
// competing writers exactly one gets the file.
// Only write sharing is enforced: every open of this tool shares reading.
#include "platform/posix/share_modes.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>

namespace {

// Writers that share writing can hold the file this many at a time; one more is turned away.
constexpr off_t kSlots = 64;
constexpr off_t kRangeStart = INT64_MAX - kSlots;  // the range ends at INT64_MAX - 1

struct flock LockRequest(short type, off_t start, off_t length) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

// False only when another open's mark stands in the way; a file system that keeps no such
// locks has nothing to enforce.
bool Mark(int fd, short type, off_t start, off_t length) {
    struct flock lock = LockRequest(type, start, length);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES);
}

// A writer that shares writing takes the first free slot. A slot that is held tells who holds
// it: another such writer (a lock on that byte alone: try the next slot) or an open that refuses
// writers (a lock on the whole range: a conflict).
bool MarkSharingWriter(int fd) {
    for (off_t slot = kRangeStart; slot < kRangeStart + kSlots; ++slot) {
        // A holder that is gone by the time it is looked at leaves the slot free to try again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (Mark(fd, F_WRLCK, slot, 1)) return true;
            struct flock holder = LockRequest(F_WRLCK, slot, 1);
            if (fcntl(fd, F_OFD_GETLK, &holder) != 0) return true;  // nothing to enforce
            if (holder.l_type == F_UNLCK) continue;
            if (holder.l_type == F_WRLCK && holder.l_start == slot && holder.l_len == 1) break;
            return false;
        }
    }
    return false;
}

}  // namespace

bool AcquireShareMode(int fd, bool writeAccess, bool sharesWrite) {
    if (!ShareModeMarks(writeAccess, sharesWrite)) return true;  // nothing to mark or meet
    if (writeAccess && sharesWrite) return MarkSharingWriter(fd);
    return Mark(fd, writeAccess ? F_WRLCK : F_RDLCK, kRangeStart, kSlots);
}

void ReleaseShareMode(int fd) {
    struct flock unlock = LockRequest(F_UNLCK, kRangeStart, kSlots);
    fcntl(fd, F_OFD_SETLK, &unlock);
}
