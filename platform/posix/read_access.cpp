// POSIX backend: whether an open for reading would be granted, without opening (read_access.h).
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/fault_switchboard.h"
#include "platform/read_access.h"

BOOL OpenForReadingGrantedA(LPCSTR path) {
    if (path == nullptr || path[0] == '\0') return FALSE;
    // An open the switchboard is to refuse must be tried, so that it is refused.
    if (fault::OpenFaultArmedFor(path)) return FALSE;
    // The effective ids, as open() uses them.
    return faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) == 0 ? TRUE : FALSE;
}
