#include "app/mp3_extension.h"

#include <cstring>

#include "fileio/path_separator.h"

bool HasMp3Extension(const char *path) {
    if (path == nullptr) return false;
    for (size_t i = strlen(path); i > 0; --i) {
        char c = path[i - 1];
        if (c == '.') return EqualsIgnoringAsciiCase(path + i - 1, ".mp3");
        if (IsPathSeparator(c)) return false;
    }
    return false;
}

// Interim stand-in for the run time's _stricmp, which the POSIX layer does not provide yet.
bool EqualsIgnoringAsciiCase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? (char)(*a + 32) : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? (char)(*b + 32) : *b;
        if (x != y) return false;
        if (x == 0) return true;
    }
}
