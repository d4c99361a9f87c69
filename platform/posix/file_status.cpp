// POSIX backend: file status through statx(), falling back to the classic calls where the system
// does not offer it (old kernels, sandboxes that refuse unknown calls).
#include "platform/posix/file_status.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/fault_switchboard.h"

namespace {

// Everything stat() gives but the access time.
constexpr unsigned kWithoutAccessTime = STATX_BASIC_STATS & ~STATX_ATIME;

// Copies seconds and nanoseconds field by field, because statx_timestamp and timespec are
// different types.
timespec TimeOf(const struct statx_timestamp &time) {
    timespec value;
    value.tv_sec = time.tv_sec;
    value.tv_nsec = time.tv_nsec;
    return value;
}

void FromStatx(const struct statx &full, struct stat *status) {
    std::memset(status, 0, sizeof *status);
    status->st_dev = makedev(full.stx_dev_major, full.stx_dev_minor);
    status->st_ino = full.stx_ino;
    status->st_mode = full.stx_mode;
    status->st_nlink = full.stx_nlink;
    status->st_uid = full.stx_uid;
    status->st_gid = full.stx_gid;
    status->st_rdev = makedev(full.stx_rdev_major, full.stx_rdev_minor);
    status->st_size = (off_t)full.stx_size;
    status->st_blksize = (blksize_t)full.stx_blksize;
    status->st_blocks = (blkcnt_t)full.stx_blocks;
    // The access time is not asked for, but a file system may still supply it, so it is copied
    // only when the mask says it is there.
    if ((full.stx_mask & STATX_ATIME) != 0) status->st_atim = TimeOf(full.stx_atime);
    status->st_mtim = TimeOf(full.stx_mtime);
    status->st_ctim = TimeOf(full.stx_ctime);
}

// ENOSYS comes from kernels without the call and EPERM from sandboxes that refuse unknown calls.
// Either one sends the caller to the classic call, which then reports its own error.
bool StatxMissing(int error) { return error == ENOSYS || error == EPERM; }

// statx() at `dirfd`/`path` with `flags`; -2 when the system does not offer the call.
int Statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *full) {
    // The test switch takes the path of a missing statx, so the fallback runs on systems that do
    // have statx.
    if (fault::ClassicStatusForced()) return -2;
    if (statx(dirfd, path, flags, mask, full) == 0) return 0;
    return StatxMissing(errno) ? -2 : -1;
}

}  // namespace

int PathStatus(const char *path, struct stat *status) {
    struct statx full;
    // On -1 the errno left by statx is the one the caller sees.
    const int result = Statx(AT_FDCWD, path, 0, kWithoutAccessTime, &full);
    if (result == -2) return stat(path, status);
    if (result == 0) FromStatx(full, status);
    return result;
}

int LinkStatus(const char *path, struct stat *status) {
    struct statx full;
    const int result = Statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, kWithoutAccessTime, &full);
    if (result == -2) return lstat(path, status);
    if (result == 0) FromStatx(full, status);
    return result;
}

int DescriptorStatus(int fd, struct stat *status) {
    struct statx full;
    // AT_EMPTY_PATH with an empty path asks about the descriptor itself, which is what fstat does.
    const int result = Statx(fd, "", AT_EMPTY_PATH, kWithoutAccessTime, &full);
    if (result == -2) return fstat(fd, status);
    if (result == 0) FromStatx(full, status);
    return result;
}

bool LeadsToDirectory(const char *path) {
    struct statx full;
    // AT_STATX_DONT_SYNC lets the client answer from what it already holds. If the answer lacks
    // STATX_TYPE, or statx is missing, stat decides. A failed statx, such as for a missing path,
    // gives false.
    const int result = Statx(AT_FDCWD, path, AT_STATX_DONT_SYNC, STATX_TYPE, &full);
    if (result == 0 && (full.stx_mask & STATX_TYPE) != 0) return S_ISDIR(full.stx_mode);
    if (result == -1) return false;
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}
