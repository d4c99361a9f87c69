// Lists one directory through the find-first/find-next services: wide first (names come back as
// UTF-8), narrow as the fallback. Remembers the directory so its user can join names to it.
#pragma once

#include <cstdint>

#include "fileio/heap_buffer.h"
#include "platform/platform.h"

class DirScanner {
public:
    DirScanner() = default;
    ~DirScanner();
    DirScanner(const DirScanner &) = delete;
    DirScanner &operator=(const DirScanner &) = delete;

    // 0 open with a first entry, 1 nothing found (FindError says why), -1 null or empty path.
    // path names a directory to list (one trailing separator allowed) or, with isPattern, a
    // search pattern such as "dir/*.mp3".
    int32_t FindFirst(const char *path, bool isPattern);
    DWORD FindError() const { return findError; }
    bool FindNext();  // false at the end of the listing, or when nothing is open
    // The current entry's name in UTF-8, valid until the next call; empty when it cannot be
    // converted.
    const char *GetName();
    bool IsDirectory() const;
    bool IsReparsePoint() const;
    // What goes in front of an entry's name: the directory without its trailing separator, or
    // a pattern's part up to and including its last separator.
    const char *GetBasePath() const;

    bool wide = false;
    WIN32_FIND_DATAW findData;
    // A UTF-16 unit of a name becomes at most 3 bytes of UTF-8.
    static constexpr int32_t kNameUtf8Bytes = 1300;
    static_assert(kNameUtf8Bytes >= 3 * MAX_PATH, "every name found must fit in UTF-8");
    char nameUtf8[kNameUtf8Bytes];
    HANDLE findHandle = INVALID_HANDLE_VALUE;
    StringBuffer basePath;
    DWORD findError = 0;  // the system's last error of a FindFirst that found nothing
};
