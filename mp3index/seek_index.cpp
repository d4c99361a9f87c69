// The seek index object and the process-wide cache that shares one index per file name.
#include "mp3index/seek_index.h"

#include <cstdlib>

#include "fileio/file_reader.h"
#include "mp3index/index_file.h"
#include "mp3index/stream_scan.h"

// Defined before the start-up hook below, so both are ready when it runs.
CRITICAL_SECTION CacheLock;
PtrList IndexCache;

namespace {

// atexit runs its actions in reverse order: the lock goes last, after the list it guards.
void DeleteCacheLock() { DeleteCriticalSection(&CacheLock); }
void FreeIndexCache() { IndexCache.Release(); }

struct CacheStartup {
    CacheStartup() {
        InitializeCriticalSection(&CacheLock);
        std::atexit(DeleteCacheLock);
        std::atexit(FreeIndexCache);
    }
};
const CacheStartup cacheStartup;

}  // namespace

SeekIndex::SeekIndex(const char *path) {
    InitializeCriticalSection(&lock);
    name.Set(path);
}

void DestroyIndexContents(SeekIndex *index) {
    if (index->indexReader) {
        delete index->indexReader;
        index->indexReader = nullptr;
    }
    index->offsetTable.buffer.Release();
    index->offsetTable.consumed = 0;
    index->name.Release();
    DeleteCriticalSection(&index->lock);
}

void DestroyIndex(SeekIndex *index) {
    DestroyIndexContents(index);
    delete index;
}

int CompareIndexNames(const void *a, const void *b) {
    const SeekIndex *left = *static_cast<SeekIndex *const *>(a);
    const SeekIndex *right = *static_cast<SeekIndex *const *>(b);
    return _stricmp(left->name.CStr(), right->name.CStr());
}

namespace {

// The index of that name in the cache, or null. CacheLock held.
SeekIndex *CachedIndex(const char *path) {
    const int32_t count = IndexCache.Count();
    if (count == 0) return nullptr;
    SeekIndex key(path);
    SeekIndex *keyPointer = &key;
    void *found = std::bsearch(&keyPointer, IndexCache.data, (size_t)count, sizeof(void *),
                               CompareIndexNames);
    DestroyIndexContents(&key);
    return found ? *static_cast<SeekIndex **>(found) : nullptr;
}

}  // namespace

SeekIndex *AcquireIndex(const char *path, FileReader *reader, bool useIndexFile,
                        IndexWriteBehind *writeBehind) {
    EnterCriticalSection(&CacheLock);
    SeekIndex *result = CachedIndex(path);

    if (result) {
        // A shared index is never reloaded or rescanned.
        result->refCount += 1;
    } else {
        result = new SeekIndex(path);
        bool loaded = false;
        const bool knownMissing = writeBehind != nullptr && writeBehind->noIndexFileToLoad;
        if (useIndexFile && !knownMissing) loaded = LoadIndexFile(result) == 0;
        if (loaded) result->outcome = IndexOutcome::Loaded;
        if (!loaded && reader) {
            result->writeBehind = writeBehind;
            ScanStream(result, reader, useIndexFile);
            result->writeBehind = nullptr;
        }
        result->refCount = 1;
        // When the list cannot grow the index is still handed out; its release simply finds
        // it missing from the list.
        const int32_t before = IndexCache.Count();
        IndexCache.Append(result);
        if (IndexCache.Count() > before) {
            std::qsort(IndexCache.data, (size_t)IndexCache.Count(), sizeof(void *),
                       CompareIndexNames);
        }
    }

    LeaveCriticalSection(&CacheLock);
    return result;
}

bool IndexInCache(const char *path) {
    EnterCriticalSection(&CacheLock);
    const bool found = CachedIndex(path) != nullptr;
    LeaveCriticalSection(&CacheLock);
    return found;
}

void ReleaseIndex(SeekIndex *index) {
    EnterCriticalSection(&CacheLock);
    index->refCount -= 1;
    if (index->refCount > 0) {
        LeaveCriticalSection(&CacheLock);
        return;
    }
    const int32_t count = IndexCache.Count();
    for (int32_t i = 0; i < count; ++i) {
        if (IndexCache.At(i) == index) {
            IndexCache.DeleteAt(i);
            break;
        }
    }
    DestroyIndex(index);
    LeaveCriticalSection(&CacheLock);
}
