// How this process has a file open, as the system reports it (POSIX: /proc/self/fdinfo): so a
// test can check the flags behind a mode (unbuffered, write-through), not the mode's number.
#pragma once

#include <filesystem>

// The open flags (O_DIRECT, O_DSYNC, ...) of a descriptor this process holds on `path`; -1 when
// it holds none or the system has no such listing (Windows).
int OpenFlagsOf(const std::filesystem::path &path);

// The flags an unbuffered, a write-through and a non-blocking open show (0 where there is no
// listing).
extern const int kOpenUnbuffered;
extern const int kOpenWriteThrough;
extern const int kOpenNonBlocking;

// Whether the file system under `directory` takes unbuffered opens at all (tmpfs does not, and
// the layer then opens through the cache).
bool UnbufferedOpensWork(const std::filesystem::path &directory);

// Whether the system can say, without waiting, that a file's first block is cached (a read with
// RWF_NOWAIT; QEMU user mode and old kernels refuse the flag).
bool CacheProbesWork(const std::filesystem::path &file);

// Whether the system cache holds the file's page at `offset` now; false also where the system
// cannot tell.
bool CachedNow(const std::filesystem::path &file, int64_t offset = 0);
// Writes the file's data to the disk and has the system drop it from its cache. False where it
// stays cached all the same (a file system in memory) or the system cannot tell.
bool DropFromCache(const std::filesystem::path &file);
