// POSIX backend of the file identity query: device and inode number from the file's status
// (file_status.h), which follows links as the Windows query does.
#include "platform/file_identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/posix/file_status.h"
#include "platform/posix/handles.h"
#include "platform/posix/last_error.h"
#include "platform/posix/narrow_path.h"

namespace {

BOOL IdentityOf(const struct stat &info, FileIdentity *identity) {
    identity->volume = (uint64_t)info.st_dev;
    identity->index = (uint64_t)info.st_ino;
    return TRUE;
}

}  // namespace

BOOL GetFileIdentityA(LPCSTR path, FileIdentity *identity) {
    struct stat info;
    if (path == nullptr || PathStatus(path, &info) != 0) {
        SetLastErrorFromErrno(path == nullptr ? ENOENT : errno);
        return FALSE;
    }
    return IdentityOf(info, identity);
}

BOOL GetFileIdentityW(LPCWSTR path, FileIdentity *identity) {
    std::string narrow;  // paths are bytes here; raw bytes come back from their escapes
    return NarrowPath(path, &narrow) && GetFileIdentityA(narrow.c_str(), identity);
}

BOOL GetFileIdentityOfHandle(HANDLE file, FileIdentity *identity) {
    FileObject *object = AsFile(file);
    if (object == nullptr) return FALSE;
    // A descriptor keeps the file it was opened on: the open's answer holds while it is open.
    return IdentityOf(object->statusAtOpen, identity);
}
