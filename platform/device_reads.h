// Reads that the storage device made for the calling thread: blocks of files, directories and
// file records that were not in the system cache. Work that reads from the device can run side
// by side with other such work (the device takes several requests at once), where work on data
// the cache holds only computes. Not part of the Windows API. The POSIX backend counts the
// thread's block input (getrusage); the Windows backend cannot tell.
#pragma once

#include <cstdint>

// The calling thread's device reads so far, in blocks of 512 bytes; -1 when not known.
int64_t ThreadDeviceReads();
