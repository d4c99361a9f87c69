// POSIX backend: CreateFileW. File names are bytes here; the wide form converts to UTF-8, where
// lone surrogates U+DC80..U+DCFF give back the raw bytes of a name that was not UTF-8.
#include <new>

#include "platform/platform.h"

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    char stackCopy[1024];
    char *narrow = bytes <= static_cast<int>(sizeof stackCopy) ? stackCopy
                                                                : new (std::nothrow) char[bytes];
    if (narrow == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, narrow, bytes, nullptr, nullptr) == bytes) {
        file = CreateFileA(narrow, access, share, security, creation, flagsAndAttributes,
                           templateFile);
    } else {
        SetLastError(ERROR_INVALID_NAME);
    }
    if (narrow != stackCopy) delete[] narrow;
    return file;
}
