// Reading a file into the system cache ahead of its use, and letting the cache drop it once it
// has been used. Not part of the Windows API. A cold local disk delivers several files read at
// once faster than one file after another; a file read into the cache ahead of its turn is then
// read from memory at its turn. The POSIX backend reads through the cache with plain reads and
// drops the pages with posix_fadvise. The Windows backend does not (it keeps its unbuffered
// reads at each file's turn) and says so.
#pragma once

#include "platform/platform.h"

// Whether ReadIntoSystemCache can do anything here.
bool CanReadIntoSystemCache();
// Reads the open file (opened for synchronous reading) whole into the system cache, through
// `scratch` (a buffer of scratchSize bytes whose content is of no use afterwards), unless its
// first block is in the cache already (or the system cannot tell). TRUE when it read from the
// disk, so that ForgetCachedData should follow once the data has been used; a read that failed
// on the way leaves the rest to the file's own reads. FALSE when it read nothing.
BOOL ReadIntoSystemCache(HANDLE file, void *scratch, DWORD scratchSize);
// Lets the system cache drop the open file's data (what it holds is on the disk: nothing is
// lost), so that a pass over a large library does not push everything else out of the cache.
void ForgetCachedData(HANDLE file);
