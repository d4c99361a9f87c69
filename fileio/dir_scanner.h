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

    // 0 open with a first entry, 1 nothing found, -1 null or empty path.
    int32_t FindFirst(const char *path, bool isPattern);
    bool FindNext();
    const char *GetName();
    bool IsDirectory() const;
    bool IsReparsePoint() const;
    const char *GetBasePath() const;

    bool wide = false;
    WIN32_FIND_DATAW findData;
    char nameUtf8[1300];
    HANDLE findHandle = INVALID_HANDLE_VALUE;
    StringBuffer basePath;
};
