#include "app/vanished_entry.h"

#include "fileio/dir_scanner.h"

namespace {

bool IsNotFound(uint32_t error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

bool EntryVanished(const char *path, uint32_t error) {
    if (!IsNotFound(error)) return false;
    // A search for the name itself finds the entry without following it, so a dangling link
    // is found and an entry that was removed is not.
    DirScanner scanner;
    return scanner.FindFirst(path, true) == 1 && IsNotFound(scanner.FindError());
}
