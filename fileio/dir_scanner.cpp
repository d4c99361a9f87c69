#include "fileio/dir_scanner.h"

#include "fileio/path_separator.h"
#include "fileio/path_utf8.h"

DirScanner::~DirScanner() {
    if (findHandle != INVALID_HANDLE_VALUE) FindClose(findHandle);
    findHandle = INVALID_HANDLE_VALUE;
    basePath.Release();
}

int32_t DirScanner::FindFirst(const char *path, bool isPattern) {
    StringBuffer pattern;
    pattern.Set(path);
    if (path == nullptr || pattern.Length() == 0) {
        pattern.Release();
        return -1;
    }
    if (!isPattern) {
        // "music/" and "music" list the same directory; only one trailing separator goes.
        int32_t length = pattern.Length();
        if (IsPathSeparator(pattern.CStr()[length - 1])) pattern.SetLength(length - 1);
        basePath.Set(pattern.CStr());
        pattern.Append(LUMO_PATH_SEPARATOR_TEXT "*");
    } else {
        basePath.Set(pattern.CStr());
        // A separator in the first position is the root, not the end of a directory name.
        int32_t length = basePath.Length();
        int separator = length > 1 ? LastPathSeparator(basePath.CStr() + 1, length - 1) : -1;
        if (separator >= 0) basePath.SetLength(separator + 1);
    }

    if (findHandle != INVALID_HANDLE_VALUE) FindClose(findHandle);
    findHandle = INVALID_HANDLE_VALUE;

    // The wide search, whatever the path holds: it takes long paths and names outside the
    // narrow code page. Only a pattern that is not valid UTF-8 gets the narrow search, bytes as
    // they are; a failed wide search is final, as the reader's wide open is, since the narrow
    // reading of a UTF-8 pattern could list some other directory.
    {
        WidePath widePattern;
        const WCHAR *widened = widePattern.Widen(pattern.CStr());
        wide = widened != nullptr;
        if (wide) findHandle = FindFirstFileW(widened, &findData);
    }
    if (!wide) {
        findHandle = FindFirstFileA(pattern.CStr(), reinterpret_cast<WIN32_FIND_DATAA *>(&findData));
    }
    findError = findHandle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    pattern.Release();
    return findHandle == INVALID_HANDLE_VALUE ? 1 : 0;
}

bool DirScanner::FindNext() {
    if (findHandle == INVALID_HANDLE_VALUE) return false;
    if (wide) return FindNextFileW(findHandle, &findData) != FALSE;
    return FindNextFileA(findHandle, reinterpret_cast<WIN32_FIND_DATAA *>(&findData)) != FALSE;
}

const char *DirScanner::GetName() {
    if (!wide) return reinterpret_cast<const WIN32_FIND_DATAA *>(&findData)->cFileName;
    if (WideCharToMultiByte(CP_UTF8, 0, findData.cFileName, -1, nameUtf8, sizeof(nameUtf8),
                            nullptr, nullptr) == 0) {
        nameUtf8[0] = 0;
    }
    return nameUtf8;
}

bool DirScanner::IsDirectory() const {
    return (findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool DirScanner::IsReparsePoint() const {
    return (findData.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

const char *DirScanner::GetBasePath() const { return basePath.CStr(); }
