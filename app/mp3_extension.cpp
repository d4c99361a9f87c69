/*
 * Scans a path from its end: a dot met before any separator has its suffix compared with ".mp3",
 * case ignored.
 */
#include "app/mp3_extension.h"

#include <cstring>

#include "fileio/path_separator.h"
#include "platform/platform.h"

bool HasMp3Extension(const char *path) {
    if (path == nullptr) return false;
    for (size_t i = strlen(path); i > 0; --i) {
        char c = path[i - 1];
        if (c == '.') return _stricmp(path + i - 1, ".mp3") == 0;
        if (IsPathSeparator(c)) return false;
    }
    return false;
}

