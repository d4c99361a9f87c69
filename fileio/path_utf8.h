// UTF-8 paths at the system boundary: when a path must take the wide services, its conversion
// with the long-path prefix, the narrow fallback, and bounded formatting of index paths.
#pragma once

#include <cstdint>

#include "platform/file_identity.h"
#include "platform/platform.h"

typedef struct _stat64i32 StatRecord;

// Paths of this many units or more take the wide services with the extended-length prefix.
constexpr int kLongPathThreshold = 256;
// Creating a directory stops 12 units earlier (room for an 8.3 name inside it), so the path of a
// directory to create is long from here on.
constexpr int kLongDirectoryPathThreshold = 248;

bool NeedsWidePath(const char *path, int longFrom = kLongPathThreshold);
// -1 invalid UTF-8, 0 pure ASCII (also null or empty), 1 valid with a multi-byte sequence.
int32_t ClassifyUtf8(const char *text);
// Units that AddLongPathPrefix may add: "\\?\UNC\" takes the place of a UNC path's "\\".
constexpr int kLongPathPrefixGrowth = 6;
// A path of `longFrom` units or more, drive-rooted or UNC, gets the extended-length prefix in
// place; the buffer needs kLongPathPrefixGrowth spare units after the terminator.
void AddLongPathPrefix(WCHAR *path, int longFrom = kLongPathThreshold);

// A converted path of up to this many units, terminator included, stays in WidePath's own
// storage; a longer one takes a heap block.
constexpr int kWidePathLocalUnits = 1000;
// What the conversion into the local storage is offered: a local path, its prefix and more.
constexpr int kWidePathOfferedUnits = 1014;
constexpr int kWidePathStorageUnits = 1024;
static_assert(kWidePathLocalUnits + kLongPathPrefixGrowth <= kWidePathOfferedUnits,
              "the prefix must fit behind every path kept locally");
static_assert(kWidePathOfferedUnits <= kWidePathStorageUnits,
              "the conversion must not be offered more than the storage holds");

// Storage of a widened path: a local area, or a heap block for a long one.
class WidePath {
public:
    WidePath() = default;
    ~WidePath();
    WidePath(const WidePath &) = delete;
    WidePath &operator=(const WidePath &) = delete;
    // Converts (UTF-8, invalid sequences are errors). On Windows the result is also made
    // absolute and normalised, and a long one gets AddLongPathPrefix (POSIX has no path-length
    // limit to work around). Returns the wide path, or null on failure. `longFrom`: where a path
    // counts as long (kLongDirectoryPathThreshold for a directory to create).
    const WCHAR *Widen(const char *path, int longFrom = kLongPathThreshold);
    // The one choice of form for every service that takes a path, so that the reader, the
    // writer, stat and the directory calls all reach the same file: the wide path when the path
    // needs the wide services and can be widened (their outcome is then final), else null, and
    // the path's bytes go to the narrow services unchanged.
    const WCHAR *ForSystem(const char *path, int longFrom = kLongPathThreshold);
    const WCHAR *Get() const { return path_; }

private:
    WCHAR local_[kWidePathStorageUnits];
    WCHAR *heap_ = nullptr;
#ifdef _WIN32
    WCHAR *full_ = nullptr;  // the absolute, normalised form
    WCHAR *MakeFull(WCHAR *converted, int longFrom);
#endif
    WCHAR *path_ = nullptr;
};

BOOL MakeDirectoryUtf8(const char *path, LPSECURITY_ATTRIBUTES security);
int StatUtf8(const char *path, StatRecord *record);
// True when the path leads to something that exists and is not a directory (links followed),
// whatever its size.
bool IsExistingNonDirectoryUtf8(const char *path);
// Which file a UTF-8 path leads to (links followed); false when it cannot be examined.
bool FileIdentityUtf8(const char *path, FileIdentity *identity);

// Formats into (or appends to) a buffer of `capacity` bytes, always terminated. They return
// false when the text did not fit and was cut: a cut path names some other file, so a caller
// must not use it.
bool FormatBounded(char *buffer, uint64_t capacity, const char *format, ...);
bool AppendFormatBounded(char *buffer, int64_t capacity, const char *format, ...);
// The two texts one after the other, as FormatBounded(buffer, capacity, "%s%s", ...) would make
// them, without formatting (an up-to-date run forms an index path for every file); empty and
// false when they do not fit.
bool JoinBounded(char *buffer, uint64_t capacity, const char *first, const char *second);
