// Whether an open for reading of an existing regular file would be granted, asked without
// opening it. Not part of the Windows API. The POSIX backend asks the system's permission check
// (which sees modes, access lists and security modules alike), so a file known to be readable
// need not be opened, locked, unlocked and closed only to learn that it opens. The Windows
// backend cannot tell (another process's share mode refuses opens there, which nothing but an
// open reveals) and always says so; callers then open the file as they would anyway.
#pragma once

#include "platform/platform.h"

// TRUE: an open for reading of the path would be granted (share modes between our own opens
// aside: a reader that refuses writers is let in with writers on its second attempt). FALSE:
// it would not, or the system cannot tell without opening.
BOOL OpenForReadingGrantedA(LPCSTR path);
