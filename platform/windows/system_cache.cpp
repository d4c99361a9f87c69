// Windows backend: files are not read into the system cache ahead of their use
// (system_cache.h): each is read at its turn, past the cache, as before.
#include "platform/system_cache.h"

bool CanReadIntoSystemCache() { return false; }

int64_t ThreadFilesReadPastTheCache() { return -1; }  // all of them are

BOOL ReadIntoSystemCache(HANDLE) { return FALSE; }

void ForgetCachedData(HANDLE) {}

int32_t FreeMemoryPercent() { return -1; }
