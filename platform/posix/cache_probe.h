// POSIX backend: whether a file's data is in the page cache, asked without waiting for the disk.
#pragma once

// The verdict on an unbuffered open for reading.
enum class CacheVerdict {
    Cached,    // the first block is in the cache (or the file is empty): read through the cache
    Uncached,  // it is not: read past the cache, as asked
    Unknown,   // the system cannot tell (no RWF_NOWAIT, or it refused): as asked
};

// Reads the first block of the open file without waiting (preadv2 with RWF_NOWAIT), which
// copies what the cache holds and never starts a read from the device.
CacheVerdict ProbeFirstBlock(int fd);
