#include "app/vanished_entry.h"

#include <cstring>

#include "fileio/dir_scanner.h"
#include "fileio/heap_buffer.h"
#include "fileio/path_separator.h"
#include "fileio/path_utf8.h"
#include "platform/file_identity.h"

namespace {

bool IsNotFound(uint32_t error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// What Windows says of a path that goes through a file as if it were a directory: "path not
// found", or (a search, and Wine's) "invalid name" or "the directory name is invalid".
constexpr uint32_t kDirectoryNameInvalid = 267;
bool MayGoThroughAFile(uint32_t error) {
    return IsNotFound(error) || error == ERROR_INVALID_NAME || error == kDirectoryNameInvalid;
}

// Whether the nearest part of the path that is still there, the entry or a directory above it,
// is a file: a directory on the way was replaced by one since it was listed.
// `length` bytes of path are looked at.
bool NearestExistingIsAFile(const char *path, int32_t length) {
    StringBuffer part;
    part.Set(path, length);
    bool isFile = false;
    while (part.Length() > 0) {
        if (IsExistingNonDirectoryUtf8(part.CStr())) {
            isFile = true;
            break;
        }
        FileIdentity identity;
        if (FileIdentityUtf8(part.CStr(), &identity)) break;  // a directory
        const int separator = LastPathSeparator(part.CStr(), part.Length());
        if (separator <= 0) break;
        part.SetLength(separator);
    }
    part.Release();
    return isFile;
}

}  // namespace

bool EntryVanished(const char *path, uint32_t error) {
    if (!MayGoThroughAFile(error)) return false;
    // A search for the name itself finds the entry without following it, so a dangling link
    // is found and an entry that was removed is not.
    DirScanner scanner;
    if (scanner.FindFirst(path, true) != 1) return false;
    if (IsNotFound(scanner.FindError())) return true;
    // Windows fails a search through a file with an error of its own.
    const int separator = LastPathSeparator(path, (int)std::strlen(path));
    return separator > 0 && MayGoThroughAFile(scanner.FindError()) &&
           NearestExistingIsAFile(path, separator);
}

bool DirectoryVanished(const char *path, uint32_t error) {
    if (EntryVanished(path, error)) return true;
    // Listed as a directory, a file now (a link to a file too: the directory is gone).
    return MayGoThroughAFile(error) && IsExistingNonDirectoryUtf8(path);
}
