#include "app/vanished_entry.h"

#include "fileio/dir_scanner.h"

bool EntryVanished(const char *path, uint32_t error) {
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
    // A search for the name itself finds the entry without following it, so a dangling link
    // is found and an entry that was removed is not.
    DirScanner scanner;
    return scanner.FindFirst(path, true) == 1 && (scanner.FindError() == ERROR_FILE_NOT_FOUND ||
                                                  scanner.FindError() == ERROR_PATH_NOT_FOUND);
}
