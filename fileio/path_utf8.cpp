// UTF-8 paths at the system boundary. ASCII paths shorter than 256 bytes (248 for a directory to
// create) go to the narrow
// services untouched; others are widened (with the extended-length prefix on Windows, where the
// wide services otherwise stop at 260 units), and a path that is not valid UTF-8 falls back to
// the narrow form with its raw bytes.
#include "fileio/path_utf8.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kHeapSpareUnits = 10;  // behind a converted path in a heap block
static_assert(kHeapSpareUnits >= kLongPathPrefixGrowth, "the prefix must fit in a heap block");

const WCHAR kDrivePrefix[] = WIDE("\\\\?\\");
const WCHAR kUncPrefix[] = WIDE("\\\\?\\UNC\\");
constexpr int kDrivePrefixUnits = 4;
constexpr int kUncPrefixUnits = 8;
// A UNC path gives up its leading "\\" to the prefix.
static_assert(kDrivePrefixUnits <= kLongPathPrefixGrowth &&
                  kUncPrefixUnits - 2 <= kLongPathPrefixGrowth,
              "AddLongPathPrefix grows a path by at most kLongPathPrefixGrowth units");

bool IsContinuation(uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

#ifdef _WIN32
// "\\?\" and "\\.\" paths already name their object exactly: they are neither normalised
// nor prefixed again.
bool IsExtendedOrDevicePath(const WCHAR *path) {
    return path[0] == '\\' && path[1] == '\\' && (path[2] == '?' || path[2] == '.') &&
           path[3] == '\\';
}
#endif

// The size does not fit the record's 32 bits: such a file is not described at all, as the
// Windows run time refuses it, rather than with a wrapped size (which MinGW's 32-bit-size calls
// hand out).
int FillStatRecord(int result, const struct _stat64 &full, StatRecord *record) {
    if (result != 0) return -1;
    if (full.st_size > INT32_MAX || full.st_size < 0) return -1;
    memset(record, 0, sizeof *record);
    record->st_dev = full.st_dev;
    record->st_ino = full.st_ino;
    record->st_mode = full.st_mode;
    record->st_nlink = full.st_nlink;
    record->st_uid = full.st_uid;
    record->st_gid = full.st_gid;
    record->st_rdev = full.st_rdev;
    record->st_size = (int32_t)full.st_size;
    record->st_atime = full.st_atime;
    record->st_mtime = full.st_mtime;
    record->st_ctime = full.st_ctime;
    return 0;
}

bool FormatBoundedV(char *buffer, uint64_t capacity, const char *format, va_list arguments) {
    if (capacity == 0) return false;
    buffer[0] = 0;
    int needed = vsnprintf(buffer, (size_t)capacity, format, arguments);
    // Some run times leave an overlong result unterminated; cut it here in every case.
    if (needed < 0 || (uint64_t)needed >= capacity - 1) buffer[capacity - 1] = 0;
    return needed >= 0 && (uint64_t)needed < capacity;
}

}  // namespace

bool NeedsWidePath(const char *path, int longFrom) {
    if (path == nullptr) return false;
    if (longFrom <= 0) return path[0] != 0;
    const uint8_t *bytes = (const uint8_t *)path;
    // Every file of a run asks this two or three times, and nearly every path is short ASCII:
    // the length and a look at the high bits of all bytes at once say so without the
    // byte-by-byte decoding below.
    const size_t length = strnlen(path, (size_t)longFrom);
    if (length >= (size_t)longFrom) return true;
    uint8_t highBits = 0;
    for (size_t i = 0; i < length; ++i) highBits |= bytes[i];
    if ((highBits & 0x80) == 0) return false;
    for (int i = 0; bytes[i] != 0; ++i) {
        uint8_t lead = bytes[i];
        if (lead >= 0xC2 && lead <= 0xDF && IsContinuation(bytes[i + 1])) return true;
        if (lead >= 0xE0 && lead <= 0xF4 && IsContinuation(bytes[i + 1]) &&
            IsContinuation(bytes[i + 2])) {
            return true;
        }
        if (i + 1 >= longFrom) return true;
    }
    return false;
}

int32_t ClassifyUtf8(const char *text) {
    if (text == nullptr) return 0;
    const uint8_t *bytes = (const uint8_t *)text;
    int32_t result = 0;
    for (size_t i = 0; bytes[i] != 0;) {
        uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length;
        uint8_t low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;  // shorter forms are overlong
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
        } else {
            return -1;
        }
        // A terminator inside the sequence fails these tests, so nothing past it is read.
        if (bytes[i + 1] < low || bytes[i + 1] > high) return -1;
        for (int k = 2; k < length; ++k) {
            if (!IsContinuation(bytes[i + k])) return -1;
        }
        result = 1;
        i += (size_t)length;
    }
    return result;
}

void AddLongPathPrefix(WCHAR *path, int longFrom) {
    if (path == nullptr || path[0] == 0) return;
    size_t length = 0;
    while (path[length] != 0) ++length;
    if (length < (size_t)longFrom) return;

    const WCHAR *prefix;
    int prefixUnits;
    size_t keptFrom;
    if (path[1] == ':') {
        prefix = kDrivePrefix;
        prefixUnits = kDrivePrefixUnits;
        keptFrom = 0;
    } else if (path[0] == '\\' && path[1] == '\\') {
        prefix = kUncPrefix;  // "\\server\share" becomes "\\?\UNC\server\share"
        prefixUnits = kUncPrefixUnits;
        keptFrom = 2;
    } else {
        return;  // relative paths and paths rooted on the current drive cannot take a prefix
    }
    size_t keptUnits = length - keptFrom + 1;  // terminator included
    WCHAR *kept = path + prefixUnits;
    memmove(kept, path + keptFrom, keptUnits * sizeof(WCHAR));
    memcpy(path, prefix, (size_t)prefixUnits * sizeof(WCHAR));
    // The extended-length form takes no forward slashes.
    for (size_t i = 0; kept[i] != 0; ++i) {
        if (kept[i] == '/') kept[i] = '\\';
    }
}

WidePath::~WidePath() {
    free(heap_);
#ifdef _WIN32
    free(full_);
#endif
}

const WCHAR *WidePath::Widen(const char *path, int longFrom) {
    free(heap_);
    heap_ = nullptr;
#ifdef _WIN32
    free(full_);
    full_ = nullptr;
#endif
    path_ = nullptr;
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units <= 0) return nullptr;

    WCHAR *target = local_;
    int offered = kWidePathOfferedUnits;
    if (units > kWidePathLocalUnits) {
        offered = units + kHeapSpareUnits;
        heap_ = (WCHAR *)malloc((size_t)offered * sizeof(WCHAR));
        if (heap_ == nullptr) return nullptr;
        target = heap_;
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, target, offered) != units) {
        free(heap_);
        heap_ = nullptr;
        return nullptr;
    }
#ifdef _WIN32
    // POSIX has no path-length limit to work around, so only Windows takes the prefix.
    path_ = MakeFull(target, longFrom);
#else
    (void)longFrom;
    path_ = target;
#endif
    return path_;
}

#ifdef _WIN32
// The extended-length prefix also switches the system's own normalisation off: "..", ".",
// doubled and forward separators would then be taken literally. So the path is made absolute
// and normalised first, and the prefix goes on when that full path is long, also when the path
// was relative and only the current directory in front of it makes it long.
WCHAR *WidePath::MakeFull(WCHAR *converted, int longFrom) {
    if (IsExtendedOrDevicePath(converted)) return converted;
    DWORD needed = GetFullPathNameW(converted, 0, nullptr, nullptr);  // terminator included
    if (needed == 0) return converted;  // the system will refuse it as it refuses it here
    full_ = (WCHAR *)malloc(((size_t)needed + kHeapSpareUnits) * sizeof(WCHAR));
    if (full_ == nullptr) return nullptr;
    DWORD length = GetFullPathNameW(converted, needed, full_, nullptr);
    if (length == 0 || length >= needed) return nullptr;  // the current directory moved meanwhile
    AddLongPathPrefix(full_, longFrom);
    return full_;
}
#endif

const WCHAR *WidePath::ForSystem(const char *path, int longFrom) {
    bool wide = NeedsWidePath(path, longFrom);
#ifdef _WIN32
    // A short path may still lead past the narrow services' limit once it is made absolute.
    if (!wide && path != nullptr && path[0] != 0) {
        wide = GetFullPathNameA(path, 0, nullptr, nullptr) > (DWORD)longFrom;
    }
#endif
    return wide ? Widen(path, longFrom) : nullptr;
}

BOOL MakeDirectoryUtf8(const char *path, LPSECURITY_ATTRIBUTES security) {
    if (path == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    WidePath wide;
    if (wide.ForSystem(path, kLongDirectoryPathThreshold) != nullptr) {
        return CreateDirectoryW(wide.Get(), security);
    }
    return CreateDirectoryA(path, security);
}

int StatUtf8(const char *path, StatRecord *record) {
    struct _stat64 full;
    WidePath wide;
    int result = wide.ForSystem(path) != nullptr ? _wstat64(wide.Get(), &full) : _stat64(path, &full);
    return FillStatRecord(result, full, record);
}

bool IsExistingNonDirectoryUtf8(const char *path) {
    // The file-type bits of st_mode and the directory type have the same values in the C run
    // time of Windows as on POSIX.
    constexpr unsigned kTypeMask = 0xF000, kDirectoryType = 0x4000;
    struct _stat64 full;
    WidePath wide;
    const int result =
        wide.ForSystem(path) != nullptr ? _wstat64(wide.Get(), &full) : _stat64(path, &full);
    return result == 0 && (full.st_mode & kTypeMask) != kDirectoryType;
}

bool FileIdentityUtf8(const char *path, FileIdentity *identity) {
    WidePath wide;
    if (wide.ForSystem(path) != nullptr) return GetFileIdentityW(wide.Get(), identity) != FALSE;
    return GetFileIdentityA(path, identity) != FALSE;
}

bool FormatBounded(char *buffer, uint64_t capacity, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const bool whole = FormatBoundedV(buffer, capacity, format, arguments);
    va_end(arguments);
    return whole;
}

bool AppendFormatBounded(char *buffer, int64_t capacity, const char *format, ...) {
    if (capacity <= 0) return false;
    int64_t existing = 0;
    while (existing < capacity && buffer[existing] != 0) ++existing;
    if (existing == capacity) return false;  // no room: the text already fills the whole buffer
    va_list arguments;
    va_start(arguments, format);
    const bool whole =
        FormatBoundedV(buffer + existing, (uint64_t)(capacity - existing), format, arguments);
    va_end(arguments);
    return whole;
}

bool JoinBounded(char *buffer, uint64_t capacity, const char *first, const char *second) {
    if (capacity == 0) return false;
    const size_t firstLength = std::strlen(first);
    const size_t secondLength = std::strlen(second);
    if ((uint64_t)firstLength + secondLength >= capacity) {
        buffer[0] = 0;
        return false;
    }
    std::memcpy(buffer, first, firstLength);
    std::memcpy(buffer + firstLength, second, secondLength + 1);
    return true;
}
