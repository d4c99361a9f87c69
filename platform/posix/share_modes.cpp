// POSIX backend: share modes through open-file-description locks.
//
// Two byte positions far beyond any data carry the marks: a shared lock on one says "this open
// has write access", a shared lock on the other says "this open refuses writers". Such locks
// belong to the open file description, so they separate two handles of one process as well as
// two processes, and they vanish when the descriptor is closed, also when a process dies.
//
// A writer sets its marks and looks for the other side's under a third lock, the gate, held
// exclusively for those few calls: two writers that race are then decided one after the other,
// as the Windows kernel decides them, so exactly one of two competing writers gets the file.
// Without the gate both could see each other's fresh marks and both give up, leaving nobody to
// write it. A reader needs no gate: if it and a racing writer both see the other's fresh mark,
// the writer gives up as if the reader had come first, and the reader opens again sharing write
// (as every reader here does after a sharing violation), as if the writer had; both are outcomes
// of some order of the two opens, and the reader saves two of its four lock calls.
// Only write sharing is enforced: every open of this tool shares reading.
#include "platform/posix/share_modes.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr off_t kOpenForWriting = INT64_MAX - 1;
constexpr off_t kRefusesWriters = INT64_MAX - 2;
constexpr off_t kGate = INT64_MAX - 3;

// A lock request on the single byte at `position`.
struct flock OneByte(short type, off_t position) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = position;
    lock.l_len = 1;
    return lock;
}

// Waits for and takes (or gives back) the gate, which only writers take.
// false when the file system keeps no such locks.
bool SetGate(int fd, short type) {
    struct flock lock = OneByte(type, kGate);
    while (fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// 1: marked; 0: the file system keeps no such locks (nothing to enforce); -1: conflict.
int Mark(int fd, off_t position) {
    struct flock lock = OneByte(F_RDLCK, position);
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 1;
    return (errno == EAGAIN || errno == EACCES) ? -1 : 0;
}

// true when another open file description holds a mark at `position`.
bool MarkedElsewhere(int fd, off_t position) {
    struct flock probe = OneByte(F_WRLCK, position);
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

}  // namespace

namespace {

bool MarkAndCheck(int fd, bool writeAccess, bool sharesWrite) {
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

}  // namespace

bool AcquireShareMode(int fd, bool writeAccess, bool sharesWrite) {
    if (!writeAccess && sharesWrite) return true;  // neither marks nor conflicts anything
    if (!writeAccess) return MarkAndCheck(fd, false, false);
    bool gated = SetGate(fd, F_WRLCK);
    bool admitted = MarkAndCheck(fd, writeAccess, sharesWrite);
    if (gated) SetGate(fd, F_UNLCK);
    return admitted;
}
