// POSIX backend: the objects behind the HANDLEs of files, events and file mappings.
// Every object starts with a tag naming its kind, so that a handle of the wrong kind, or one
// already closed, is refused with ERROR_INVALID_HANDLE instead of being misread.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

enum class HandleKind : uint32_t {
    Closed = 0,
    File = 0x4c464931,     // "LFI1"
    Event = 0x4c455631,    // "LEV1"
    Mapping = 0x4c4d5031,  // "LMP1"
};

struct FileObject {
    HandleKind kind;
    int fd;
    bool canRead;
    bool canWrite;
    bool overlapped;  // opened with FILE_FLAG_OVERLAPPED
    std::atomic<int> inFlight;  // requests handed to the ring and not yet collected
    // The open left a share-mode mark (share_modes.cpp), and something besides this descriptor
    // may hold the open file description (the ring after a request, a mapping's duplicate):
    // only then must closing take the mark off explicitly. Otherwise the close itself ends it.
    bool shareMarked;
    std::atomic<bool> heldElsewhere;
    // The file pointer of synchronous reads and writes, kept here rather than in the descriptor:
    // they go to pread/pwrite at it, so moving it costs no system call.
    int64_t filePointer;
    // The status that the open saw. Its device and inode are the handle's identity for as long
    // as it is open. For a handle that cannot write, it answers the first size query and the
    // first time query (which then need no second fstat): the flags say which are still unasked.
    struct stat statusAtOpen;
    bool sizeAtOpenFresh;
    bool timesAtOpenFresh;
    // The status flags an overlapped handle must carry before its first ring request: the open
    // set O_NONBLOCK (for FIFOs), which io_uring honours by failing a read that has to wait for
    // the disk. Cleared only then, since most handles of an up-to-date run never read; -1 once
    // done, and for synchronous handles.
    int ringStatusFlags;
    // Opened unbuffered for reading, through the cache until its first read decides
    // (cache_probe.h) whether it reads past the cache or, its data being there, through it.
    bool cacheUndecided;
    // Its first read found the data in the cache: its overlapped reads are copies out of it, done
    // at once (overlapped_io.cpp).
    bool readsCached;
};

struct EventObject {
    HandleKind kind;
    bool manualReset;
    std::atomic<bool> signalled;
    std::atomic<int> inFlight;  // ring requests that will signal this event when they finish
};

struct MappingObject {
    HandleKind kind;
    int fd;         // our own duplicate: the mapping outlives the file handle, as on Windows
    uint64_t size;  // bytes that views may cover
};

// The object behind a handle of the given kind, or null with ERROR_INVALID_HANDLE set.
FileObject *AsFile(HANDLE handle);
EventObject *AsEvent(HANDLE handle);
MappingObject *AsMapping(HANDLE handle);

// Release functions used by CloseHandle (handles.cpp); each returns FALSE with the last error
// set when the object cannot be closed cleanly, and frees it either way.
BOOL CloseFileObject(FileObject *file);
BOOL CloseEventObject(EventObject *event);
BOOL CloseMappingObject(MappingObject *mapping);
