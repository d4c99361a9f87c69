// POSIX backend: what GetFileInformationByHandleEx tells of an open file, from its status
// (file_status.h). Only the basic record (times and attributes) is provided.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/file_status.h"
#include "platform/posix/handles.h"
#include "platform/posix/last_error.h"

namespace {

// Seconds from 1601-01-01, where Windows counts its file times from, to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;
constexpr int64_t kUnitsPerSecond = 10000000;  // of 100 ns

LARGE_INTEGER FileTimeOf(const struct timespec &time) {
    LARGE_INTEGER value;
    value.QuadPart = ((int64_t)time.tv_sec + kEpochDifference) * kUnitsPerSecond +
                     (int64_t)time.tv_nsec / 100;
    return value;
}

}  // namespace

BOOL GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info,
                                  DWORD infoBytes) {
    FileObject *file = AsFile(handle);
    if (file == nullptr) return FALSE;
    if (infoClass != FileBasicInfo || info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (infoBytes < sizeof(FILE_BASIC_INFO)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    struct stat status;
    if (file->timesAtOpenFresh) {
        // The first question of a handle that cannot write is answered by what the open saw
        // (a moment ago: callers ask it as the "before" of a read, where an earlier time only
        // makes a later change stand out sooner). Every later question asks the file.
        status = file->statusAtOpen;
        file->timesAtOpenFresh = false;
    } else if (DescriptorStatus(file->fd, &status) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    FILE_BASIC_INFO basic;
    std::memset(&basic, 0, sizeof basic);
    basic.CreationTime.QuadPart = 0;  // not kept by stat
    basic.LastAccessTime = FileTimeOf(status.st_atim);
    basic.LastWriteTime = FileTimeOf(status.st_mtim);
    basic.ChangeTime = FileTimeOf(status.st_ctim);
    DWORD attributes = 0;
    if (S_ISDIR(status.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    std::memcpy(info, &basic, sizeof basic);
    return TRUE;
}
