/*
 * Tests characters for path separators by platform and finds the last one by scanning backwards.
 */
#include "fileio/path_separator.h"

bool IsPathSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

int LastPathSeparator(const char *text, int length) {
    // Scanning from the end returns the first hit: "a/b/c" with length 5 gives 3.
    for (int i = length - 1; i >= 0; --i) {
        if (IsPathSeparator(text[i])) return i;
    }
    return -1;
}
