// POSIX backend: whether a file's data is in the page cache, asked without waiting for the disk.
#pragma once

#include <cstdint>

#include "platform/posix/handles.h"

// The first read of a handle opened unbuffered for reading (FileObject::cacheUndecided) decides
// how the handle reads from then on. It reads what the cache holds of the request without waiting
// (preadv2 with RWF_NOWAIT, which never starts a read from the device): when that brings bytes,
// or finds the end of the file, the handle reads through the cache (readsCached) and *got says
// how many bytes are in the buffer already; the caller reads the rest, if any. Otherwise (not
// cached, or the system cannot tell) the handle is set to read past the cache as it asked,
// nothing was read, and false is returned.
bool FirstReadThroughTheCache(FileObject *file, void *buffer, uint32_t length, uint64_t offset,
                              uint32_t *got);
