// POSIX backend of the file identity query: device and inode number from stat(), which follows
// links as the Windows query does.
#include "platform/file_identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/last_error.h"

BOOL GetFileIdentityA(LPCSTR path, FileIdentity *identity) {
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0) {
        SetLastErrorFromErrno(path == nullptr ? ENOENT : errno);
        return FALSE;
    }
    identity->volume = (uint64_t)info.st_dev;
    identity->index = (uint64_t)info.st_ino;
    return TRUE;
}

BOOL GetFileIdentityW(LPCWSTR path, FileIdentity *identity) {
    // Paths are bytes here: back to UTF-8 (raw bytes return from their escapes), then as A.
    int bytes = path != nullptr ? WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr,
                                                      nullptr)
                                : 0;
    if (bytes <= 0) {
        if (path == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char *narrow = (char *)malloc((size_t)bytes);
    if (narrow == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    BOOL ok = WideCharToMultiByte(CP_UTF8, 0, path, -1, narrow, bytes, nullptr, nullptr) == bytes &&
              GetFileIdentityA(narrow, identity);
    free(narrow);
    return ok;
}
