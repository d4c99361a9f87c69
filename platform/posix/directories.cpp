// POSIX backend: directory creation and the find-first/find-next search. A search over "dir/*"
// reads the directory once with opendir/readdir and hands the names out in byte order, "." and
// ".." first as NTFS does, so a walk visits a tree in the same order on every run. The names are
// kept compactly (name_list.h): a flat folder of 100,000 files is common in downloads.
// An entry's attributes come from the type that readdir reports with its name; only a link (is
// it one to a directory?) or an entry of a type the file system does not report costs a stat.
// Sizes and times are left 0: the walk needs names and the directory bit only, and filling them
// would cost a stat for every entry, two for every MP3 file next to its index file.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/fault_switchboard.h"
#include "platform/posix/file_status.h"
#include "platform/posix/last_error.h"
#include "platform/posix/name_list.h"
#include "platform/posix/narrow_path.h"

namespace {

constexpr uint32_t kSearchMagic = 0x46494E44;  // "FIND": tells our search objects apart

struct Search {
    uint32_t magic = kSearchMagic;
    std::string directory;  // prefix for the entries' paths; empty for the current one
    NameList entries;       // what is left to hand out, in order
    size_t next = 0;
};

bool HasWildcard(const std::string &name) { return name.find_first_of("*?") != std::string::npos; }

// '*' matches any run of bytes, '?' one byte; other bytes match themselves (case-sensitive, as
// the file system is).
bool Matches(const char *pattern, const char *name) {
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name != 0) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

// The attributes of the entry at `path`, asked of the file system; false when it is gone.
bool StatAttributes(const std::string &path, DWORD *attributes) {
    struct stat status;
    if (LinkStatus(path.c_str(), &status) != 0) return false;
    if (S_ISLNK(status.st_mode)) {
        *attributes = FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target;
        // A link that leads to a directory is listed as one; a dangling link is a plain link.
        if (PathStatus(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
            *attributes |= FILE_ATTRIBUTE_DIRECTORY;
        }
    } else {
        *attributes = S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    }
    return true;
}

// A listed entry's attributes: from its type alone where that says all, else through a stat.
bool DescribeEntry(const std::string &directory, const char *name, unsigned char type,
                   DWORD *attributes) {
    if (type == DT_REG || type == DT_DIR) {
        *attributes = type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        return true;
    }
    return StatAttributes(directory + name, attributes);
}

template <typename FindData>
void FillCommon(DWORD attributes, FindData *data) {
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = attributes;
}

bool Fill(const char *name, DWORD attributes, WIN32_FIND_DATAA *data) {
    const size_t length = strlen(name);
    if (length >= sizeof data->cFileName) return false;
    FillCommon(attributes, data);
    memcpy(data->cFileName, name, length + 1);
    return true;
}

bool Fill(const char *name, DWORD attributes, WIN32_FIND_DATAW *data) {
    FillCommon(attributes, data);
    // Bytes that are not UTF-8 become U+DC80..U+DCFF: the conversion itself cannot fail.
    return MultiByteToWideChar(CP_UTF8, 0, name, -1, data->cFileName, MAX_PATH) > 0;
}

// Hands out the search's next entry that still exists and fits the record.
template <typename FindData>
bool Deliver(Search *search, FindData *data) {
    while (search->next < search->entries.Count()) {
        const size_t i = search->next++;
        const char *name = search->entries.Name(i);
        DWORD attributes;
        if (DescribeEntry(search->directory, name, search->entries.Type(i), &attributes) &&
            Fill(name, attributes, data)) {
            return true;
        }
    }
    return false;
}

// Collects the names that `pattern` selects; false with the last error set when there are none.
bool Collect(const std::string &pattern, Search *search) {
    size_t slash = pattern.rfind('/');
    std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (slash != std::string::npos) search->directory = pattern.substr(0, slash + 1);
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }

    if (!HasWildcard(name)) {
        // A plain name selects that one entry.
        struct stat status;
        if (LinkStatus(pattern.c_str(), &status) != 0) {
            int error = errno;
            SetLastError(error == ENOENT ? MissingPathError(pattern.c_str())
                                         : Win32ErrorFromErrno(error, ErrorSite::Directory));
            return false;
        }
        if (!search->entries.Add(name.c_str(), DT_UNKNOWN)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        return true;
    }

    // "*.*" is the traditional spelling of "everything", names without a dot included.
    if (name == "*.*") name = "*";
    DIR *directory = opendir(search->directory.empty() ? "." : search->directory.c_str());
    if (directory == nullptr) {
        SetLastErrorFromErrno(errno, ErrorSite::Directory);
        return false;
    }
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(directory);
        if (entry == nullptr) break;
        if (Matches(name.c_str(), entry->d_name) &&
            !search->entries.Add(entry->d_name, entry->d_type)) {
            errno = ENOMEM;
            break;
        }
    }
    int readError = errno;
    closedir(directory);
    if (readError != 0) {
        SetLastError(Win32ErrorFromErrno(readError));
        return false;
    }
    search->entries.Sort();
    return true;
}

template <typename FindData>
HANDLE StartSearch(const char *pattern, FindData *data) {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (const DWORD fault = fault::TakeSearchFault(pattern)) {
        SetLastError(fault);
        return INVALID_HANDLE_VALUE;
    }
    Search *search = new (std::nothrow) Search;
    if (search == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    // The names are kept in standard containers; a listing without memory for them fails, as
    // the system's search does, instead of throwing.
    try {
        if (!Collect(pattern, search)) {
            delete search;
            return INVALID_HANDLE_VALUE;
        }
        if (!Deliver(search, data)) {
            delete search;
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    } catch (const std::bad_alloc &) {
        delete search;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return (HANDLE)search;
}

Search *SearchOf(HANDLE handle) {
    Search *search = (Search *)handle;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || search->magic != kSearchMagic) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return search;
}

template <typename FindData>
BOOL ContinueSearch(HANDLE handle, FindData *data) {
    Search *search = SearchOf(handle);
    if (search == nullptr) return FALSE;
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!Deliver(search, data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
    if (path == nullptr || path[0] == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // A directory that is known to be there already is not made again: a file server is asked
    // about every name that mkdir() is to create, even one it was just asked about (the peaks
    // directory before every index file in it, over a share).
    if (LeadsToDirectory(path)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (mkdir(path, 0777) == 0) return TRUE;
    SetLastErrorFromErrno(errno, ErrorSite::Directory);  // EEXIST: ERROR_ALREADY_EXISTS
    return FALSE;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    std::string bytes;
    if (!NarrowPath(path, &bytes)) return FALSE;
    return CreateDirectoryA(bytes.c_str(), security);
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    return StartSearch(pattern, data);
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    std::string bytes;
    if (!NarrowPath(pattern, &bytes)) return INVALID_HANDLE_VALUE;
    return StartSearch(bytes.c_str(), data);
}

BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data) { return ContinueSearch(search, data); }

BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data) { return ContinueSearch(search, data); }

BOOL FindClose(HANDLE handle) {
    Search *search = SearchOf(handle);
    if (search == nullptr) return FALSE;
    search->magic = 0;
    delete search;
    return TRUE;
}
