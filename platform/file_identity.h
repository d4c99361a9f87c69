// Which file or directory a path leads to, links followed: the volume and the file's number on
// it. Two paths with equal identities reach the same object, however they are spelt; the
// directory walk uses this to notice a link that leads back into the directory being walked.
// Not part of the Windows API: the Windows backend builds it from GetFileInformationByHandle,
// the POSIX one from stat(). Same A/W convention as the rest of the layer.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct FileIdentity {
    uint64_t volume;
    uint64_t index;
};

inline bool SameFileIdentity(const FileIdentity &a, const FileIdentity &b) {
    return a.volume == b.volume && a.index == b.index;
}

// FALSE when the path cannot be examined (missing, access denied, ...); GetLastError says why.
BOOL GetFileIdentityA(LPCSTR path, FileIdentity *identity);
BOOL GetFileIdentityW(LPCWSTR path, FileIdentity *identity);
// The identity of the file an open handle reads, whatever its path leads to by now.
BOOL GetFileIdentityOfHandle(HANDLE file, FileIdentity *identity);
