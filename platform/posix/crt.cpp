// POSIX backend: the C run-time calls of the Windows subset (_stricmp and the stat calls with a
// 64-bit size). Paths are bytes; the wide stat converts to UTF-8 first.
#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/narrow_path.h"

namespace {

int FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

#if defined(__GLIBC__)
// Every file takes and gives back the same few blocks of 40 to 140 KB (read-ahead slab, write-
// behind slab, read queue). With its default 128 KB trim threshold glibc hands the top of the
// heap back to the system after each file and faults it in again for the next: a brk call that
// flushes the TLB of every CPU, and page faults, costing 10-15% of a whole run's CPU time.
// Keeping up to 8 MB of free heap top avoids that; the heap still never exceeds its peak.
[[maybe_unused]] const int kHeapTopKept = mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif

}  // namespace

int _stricmp(const char *a, const char *b) {
    const unsigned char *left = (const unsigned char *)a;
    const unsigned char *right = (const unsigned char *)b;
    for (;; ++left, ++right) {
        int difference = FoldAscii(*left) - FoldAscii(*right);
        if (difference != 0 || *left == 0) return difference;
    }
}

int _stat64(const char *path, struct _stat64 *record) {
    if (path == nullptr || record == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat status;
    if (stat(path, &status) != 0) return -1;
    memset(record, 0, sizeof *record);
    record->st_dev = (uint32_t)status.st_dev;
    record->st_ino = (uint64_t)status.st_ino;
    record->st_mode = (uint16_t)status.st_mode;
    record->st_nlink = (int16_t)status.st_nlink;
    record->st_uid = (int16_t)status.st_uid;
    record->st_gid = (int16_t)status.st_gid;
    record->st_rdev = (uint32_t)status.st_rdev;
    record->st_size = (int64_t)status.st_size;
    record->st_atime = (int64_t)status.st_atim.tv_sec;
    record->st_mtime = (int64_t)status.st_mtim.tv_sec;
    record->st_ctime = (int64_t)status.st_ctim.tv_sec;
    return 0;
}

int _wstat64(const WCHAR *path, struct _stat64 *record) {
    if (path == nullptr || record == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string narrow;
    if (!NarrowPath(path, &narrow)) {
        errno = EINVAL;
        return -1;
    }
    return _stat64(narrow.c_str(), record);
}
