// Windows backend of the file identity query: volume serial number and file index of the
// object a path opens (directories need FILE_FLAG_BACKUP_SEMANTICS to be opened at all).
#include "platform/file_identity.h"

namespace {

// Takes the handle that a path opened, and closes it.
BOOL IdentityOfHandle(HANDLE file, FileIdentity *identity) {
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    BOOL ok = GetFileIdentityOfHandle(file, identity);
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return ok;
}

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

BOOL GetFileIdentityOfHandle(HANDLE file, FileIdentity *identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return FALSE;
    identity->volume = info.dwVolumeSerialNumber;
    identity->index = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    return TRUE;
}

BOOL GetFileIdentityA(LPCSTR path, FileIdentity *identity) {
    return IdentityOfHandle(CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                            identity);
}

BOOL GetFileIdentityW(LPCWSTR path, FileIdentity *identity) {
    return IdentityOfHandle(CreateFileW(path, 0, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                            identity);
}
