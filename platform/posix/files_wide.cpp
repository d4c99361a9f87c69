// POSIX backend: CreateFileW. File names are bytes here; the wide form converts to UTF-8, where
// lone surrogates U+DC80..U+DCFF give back the raw bytes of a name that was not UTF-8.
#include <string>

#include "platform/platform.h"
#include "platform/posix/narrow_path.h"

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string narrow;
    if (!NarrowPath(path, &narrow)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(narrow.c_str(), access, share, security, creation, flagsAndAttributes,
                       templateFile);
}
