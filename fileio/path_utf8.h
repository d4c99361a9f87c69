// UTF-8 paths at the system boundary: when a path must take the wide services, its conversion
// with the long-path prefix, the narrow fallback, and bounded formatting of index paths.
#pragma once

#include <cstdint>

#include "platform/file_identity.h"
#include "platform/platform.h"

typedef struct _stat64i32 StatRecord;

constexpr int kLongPathThreshold = 256;

bool NeedsWidePath(const char *path);
// -1 invalid UTF-8, 0 pure ASCII (also null or empty), 1 valid with a multi-byte sequence.
int32_t ClassifyUtf8(const char *text);
// Needs at least 6 spare units after the terminator.
void AddLongPathPrefix(WCHAR *path);

// Storage of a widened path: a local area for up to 1000 units, else a heap block.
class WidePath {
public:
    WidePath() = default;
    ~WidePath();
    WidePath(const WidePath &) = delete;
    WidePath &operator=(const WidePath &) = delete;
    // Converts (UTF-8, invalid sequences are errors) and, on Windows, applies
    // AddLongPathPrefix (POSIX has no path-length limit to work around).
    // Returns the wide path, or null on failure.
    const WCHAR *Widen(const char *path);
    const WCHAR *Get() const { return path_; }

private:
    WCHAR local_[1024];
    WCHAR *heap_ = nullptr;
    WCHAR *path_ = nullptr;
};

BOOL MakeDirectoryUtf8(const char *path, LPSECURITY_ATTRIBUTES security);
int StatUtf8(const char *path, StatRecord *record);
// Which file a UTF-8 path leads to (links followed); false when it cannot be examined.
bool FileIdentityUtf8(const char *path, FileIdentity *identity);

void FormatBounded(char *buffer, uint64_t capacity, const char *format, ...);
void AppendFormatBounded(char *buffer, int64_t capacity, const char *format, ...);
