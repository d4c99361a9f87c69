// POSIX backend: handle checks and CloseHandle, which serves files, events and mappings alike.
#include "platform/posix/handles.h"

namespace {

// Every object behind a handle begins with a HandleKind tag, which KindOf reads; null and
// INVALID_HANDLE_VALUE count as Closed and are never dereferenced. AsFile, AsEvent and AsMapping
// check that tag before casting, and otherwise return null with ERROR_INVALID_HANDLE. CloseHandle
// switches on the same tag to choose the release function for that kind.
HandleKind KindOf(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return HandleKind::Closed;
    return *static_cast<const HandleKind *>(handle);
}

}  // namespace

FileObject *AsFile(HANDLE handle) {
    if (KindOf(handle) != HandleKind::File) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<FileObject *>(handle);
}

EventObject *AsEvent(HANDLE handle) {
    if (KindOf(handle) != HandleKind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<EventObject *>(handle);
}

MappingObject *AsMapping(HANDLE handle) {
    if (KindOf(handle) != HandleKind::Mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<MappingObject *>(handle);
}

BOOL CloseHandle(HANDLE object) {
    switch (KindOf(object)) {
    case HandleKind::File: return CloseFileObject(static_cast<FileObject *>(object));
    case HandleKind::Event: return CloseEventObject(static_cast<EventObject *>(object));
    case HandleKind::Mapping: return CloseMappingObject(static_cast<MappingObject *>(object));
    // This branch refuses the Closed tag and any value that is not one of the three kinds, leaving
    // the object untouched.
    default: SetLastError(ERROR_INVALID_HANDLE); return FALSE;
    }
}
