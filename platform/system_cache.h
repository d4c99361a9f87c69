// Reading a file into the system cache ahead of its use, and letting the cache drop it once it
// has been used. Not part of the Windows API. A cold local disk delivers several files read at
// once faster than one file after another; a file read into the cache ahead of its turn is then
// read from memory at its turn. The POSIX backend has the kernel read the file (posix_fadvise)
// and drops its pages the same way. The Windows backend does neither (it keeps its unbuffered
// reads at each file's turn) and says so.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Whether ReadIntoSystemCache can do anything here.
bool CanReadIntoSystemCache();
// Files opened for unbuffered reading on the calling thread whose first read found their data
// not in the system cache, so that they were read from the device (the files that reading into
// the cache ahead would have spared that); -1 when the system cannot tell.
int64_t ThreadFilesReadPastTheCache();
// Has the system read the open file (opened for reading) whole into its cache, unless its first
// page is there already, and returns once the file's first and last pages have arrived (the
// pages between come with them). TRUE when the data was not cached (ForgetCachedData may follow
// once it has been used); FALSE when nothing was read: cached already, nothing to read, or the
// system cannot tell.
BOOL ReadIntoSystemCache(HANDLE file);
// Lets the system cache drop the open file's data (what it holds is on the disk: nothing is
// lost).
void ForgetCachedData(HANDLE file);
// The share of the system's memory that is free (not even holding cached data), in percent; -1
// when the system cannot tell. While much is free, data read into the cache pushes nothing else
// out of it.
int32_t FreeMemoryPercent();
