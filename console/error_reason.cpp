// Words for the Windows error codes that opening a file can meet (see error_reason.h).
#include "console/error_reason.h"

#include <cstdio>

#include "platform/platform.h"

// Each listed code returns a string literal that stays valid for the whole run, so callers may
// keep the pointer; kErrorTooDeep is matched here like any system code.
const char *ErrorReason(unsigned long systemError) {
    switch (systemError) {
    case ERROR_FILE_NOT_FOUND: return "file not found";
    case ERROR_PATH_NOT_FOUND: return "path not found";
    case ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
    case ERROR_SHARING_VIOLATION: return "in use by another program";
    case ERROR_NOT_SUPPORTED: return "not supported";
    case ERROR_INVALID_PARAMETER: return "invalid argument";
    case ERROR_DISK_FULL: return "disk full";
    case ERROR_INVALID_NAME: return "invalid name";
    case ERROR_FILENAME_EXCED_RANGE: return "name too long";
    case ERROR_NO_UNICODE_TRANSLATION: return "name is not valid text";
    case ERROR_CANT_RESOLVE_FILENAME: return "too many levels of symbolic links";
    case ERROR_GEN_FAILURE: return "device error";
    case kErrorTooDeep: return "too deep";
    }
    // Any other code is formatted into this per-thread buffer: threads never overwrite each
    // other's text, but a second unknown code on the same thread reuses the buffer and changes
    // what the first caller still points at.
    static thread_local char text[32];
    snprintf(text, sizeof text, "system error %lu", systemError);
    return text;
}
