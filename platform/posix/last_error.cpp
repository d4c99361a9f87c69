// POSIX backend: the per-thread last error and the one table that maps errno to Win32 codes.
#include "platform/posix/last_error.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/posix/file_status.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }

DWORD Win32ErrorFromErrno(int error, ErrorSite site) {
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return site == ErrorSite::Directory ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EACCES: return ERROR_ACCESS_DENIED;
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_ACCESS_DENIED;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EAGAIN: return ERROR_SHARING_VIOLATION;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case EEXIST: return site == ErrorSite::CreateNewFile ? ERROR_FILE_EXISTS : ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: return ERROR_DISK_FULL;
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EOVERFLOW: return ERROR_NOT_SUPPORTED;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
    }
}

void SetLastErrorFromErrno(int error, ErrorSite site) { lastError = Win32ErrorFromErrno(error, site); }

DWORD MissingPathError(const char *path) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) return ERROR_FILE_NOT_FOUND;
    size_t length = static_cast<size_t>(slash - path);
    if (length == 0) return ERROR_FILE_NOT_FOUND;  // directly under the root, which exists
    char stackCopy[1024];
    char *parent = length < sizeof stackCopy ? stackCopy : new (std::nothrow) char[length + 1];
    if (parent == nullptr) return ERROR_FILE_NOT_FOUND;
    memcpy(parent, path, length);
    parent[length] = '\0';
    // From what the system knows already where it can: this runs after every open of a missing
    // file (an index file not made yet), and over a share the folder was just walked through.
    bool parentIsDirectory = LeadsToDirectory(parent);
    if (parent != stackCopy) delete[] parent;
    return parentIsDirectory ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}
