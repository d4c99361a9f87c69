// POSIX backend: the C run-time calls of the Windows subset (_stricmp, _isatty and the stat
// calls with a 64-bit size). Paths are bytes; the wide stat converts to UTF-8 first.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/file_status.h"
#include "platform/posix/narrow_path.h"

namespace {

// Only A-Z are lowered; bytes from 0x80 up compare as they stand, so letters outside ASCII differ
// by case.
int FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

int _stricmp(const char *a, const char *b) {
    const unsigned char *left = (const unsigned char *)a;
    const unsigned char *right = (const unsigned char *)b;
    for (;; ++left, ++right) {
        int difference = FoldAscii(*left) - FoldAscii(*right);
        // The loop stops at the first difference or at the shared terminator, so a prefix sorts
        // first: "ab" against "abc" gives 0 - 'c' = -99.
        if (difference != 0 || *left == 0) return difference;
    }
}

int _isatty(int descriptor) { return isatty(descriptor); }

int _stat64(const char *path, struct _stat64 *record) {
    if (path == nullptr || record == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat status;
    // On failure the record is left as it was.
    if (PathStatus(path, &status) != 0) return -1;
    // Zeroing first leaves every field of _stat64 that is not copied below at 0.
    memset(record, 0, sizeof *record);
    record->st_dev = (uint32_t)status.st_dev;
    record->st_ino = (uint64_t)status.st_ino;
    record->st_mode = (uint16_t)status.st_mode;
    record->st_nlink = (int16_t)status.st_nlink;
    record->st_uid = (int16_t)status.st_uid;
    record->st_gid = (int16_t)status.st_gid;
    record->st_rdev = (uint32_t)status.st_rdev;
    record->st_size = (int64_t)status.st_size;
    // Only whole seconds are kept; the nanoseconds of each time are dropped.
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
    // A path that cannot be converted reports EINVAL through errno, whatever last error NarrowPath
    // set.
    if (!NarrowPath(path, &narrow)) {
        errno = EINVAL;
        return -1;
    }
    return _stat64(narrow.c_str(), record);
}
