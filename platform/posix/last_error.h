// POSIX backend: errno values become Win32 error codes here and nowhere else.
#pragma once

#include <cstdint>

// What the failed call was doing: Windows reports a few conditions differently for it.
enum class ErrorSite {
    Any,
    CreateNewFile,  // CreateFile with CREATE_NEW: an existing file is ERROR_FILE_EXISTS
    Directory,      // listing or creating a directory: a missing one is ERROR_PATH_NOT_FOUND
};

uint32_t Win32ErrorFromErrno(int error, ErrorSite site = ErrorSite::Any);
void SetLastErrorFromErrno(int error, ErrorSite site = ErrorSite::Any);

// ENOENT for a path covers both a missing last component and a missing directory on the way;
// Windows tells them apart (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND), and callers may too.
uint32_t MissingPathError(const char *path);
