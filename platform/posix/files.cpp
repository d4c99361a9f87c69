// POSIX backend: opening files, synchronous reads and writes at the file pointer, the file
// pointer and the size. Overlapped transfers are in overlapped_io.cpp, share modes in
// share_modes.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "platform/platform.h"
#include "platform/posix/cache_probe.h"
#include "platform/posix/fault_switchboard.h"
#include "platform/posix/file_status.h"
#include "platform/posix/handles.h"
#include "platform/posix/io_ring.h"
#include "platform/posix/last_error.h"
#include "platform/posix/overlapped_io.h"
#include "platform/posix/share_modes.h"

namespace {

HANDLE FailOpen(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// open() that retries without O_DIRECT where the file system refuses it (tmpfs and some network
// file systems): the same data, through the cache. *direct tells whether O_DIRECT was kept.
int OpenRetryingDirect(const char *path, int flags, bool *created, bool *direct) {
    *direct = (flags & O_DIRECT) != 0;
    int fd = open(path, flags, 0666);
    if (fd >= 0 || errno != EINVAL || (flags & O_DIRECT) == 0) return fd;
    *direct = false;
    flags &= ~O_DIRECT;
    if ((flags & O_EXCL) != 0) {
        // The refused exclusive open may already have made the file: open what it made.
        fd = open(path, flags & ~(O_CREAT | O_EXCL), 0666);
        if (fd >= 0) {
            *created = true;
            return fd;
        }
        if (errno != ENOENT) return fd;
    }
    return open(path, flags, 0666);
}


}  // namespace

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD creation,
                   DWORD flagsAndAttributes, HANDLE) {
    if (DWORD fault = fault::TakeOpenFault(path)) return FailOpen(fault);
    if (path == nullptr) return FailOpen(ERROR_INVALID_PARAMETER);
    if (path[0] == '\0') return FailOpen(ERROR_PATH_NOT_FOUND);

    bool writeAccess = (access & GENERIC_WRITE) != 0;
    bool readAccess = (access & GENERIC_READ) != 0;
    // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared again where it would matter
    // (it has no effect on reads and writes of regular files, but io_uring honours it and would
    // fail a request that has to wait for the disk with EAGAIN: see ringStatusFlags). Opens for
    // writing do not follow a symbolic link in the last component: a link planted where an
    // output file goes must not redirect the write (or the truncation) to some other file.
    // O_NOCTTY: a terminal named like a file must not become our controlling terminal.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (writeAccess ? O_RDWR | O_NOFOLLOW : O_RDONLY);
    // An unbuffered open for reading opens through the cache and leaves it to its first read to
    // decide (cache_probe.h): data that is in the cache is read through it, only data that is
    // not goes past it.
    const bool unbuffered = (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) != 0;
    const bool probeCache = unbuffered && !writeAccess && creation == OPEN_EXISTING;
    if (unbuffered && !probeCache) flags |= O_DIRECT;
    if ((flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) != 0) flags |= O_DSYNC;

    bool created = false;
    bool direct = false;
    bool truncate = false;
    int fd = -1;
    switch (creation) {
    case OPEN_EXISTING:
        fd = OpenRetryingDirect(path, flags, &created, &direct);
        break;
    case TRUNCATE_EXISTING:
        if (!writeAccess) return FailOpen(ERROR_INVALID_PARAMETER);
        fd = OpenRetryingDirect(path, flags, &created, &direct);
        truncate = true;
        break;
    case CREATE_NEW:
        fd = OpenRetryingDirect(path, flags | O_CREAT | O_EXCL, &created, &direct);
        created = true;
        break;
    case CREATE_ALWAYS:
        // One open that makes the file or opens the one there. Never O_TRUNC: the file is emptied
        // only after the share check has admitted this open, or a refused second writer would
        // already have destroyed the first one's data. Not exclusive either: the client of a file
        // server that remembers the name as missing trusts that for a plain create, but asks the
        // server again before an exclusive one (FUSE does), a round trip more for every index
        // file. Whether the file was there is then told by what it held: a file found empty is
        // reported as made, which it might as well have been.
        fd = OpenRetryingDirect(path, flags | O_CREAT, &created, &direct);
        truncate = true;
        break;
    case OPEN_ALWAYS:
        // A file opened always (to append to) mostly exists: opened first, made if missing.
        for (int attempt = 0; attempt < 8 && fd < 0; attempt++) {
            fd = OpenRetryingDirect(path, flags, &created, &direct);
            if (fd >= 0 || errno != ENOENT) break;
            fd = OpenRetryingDirect(path, flags | O_CREAT | O_EXCL, &created, &direct);
            if (fd >= 0) {
                created = true;
            } else if (errno != EEXIST) {
                break;
            }
            // ENOENT, then EEXIST: made by someone else meanwhile; again
        }
        break;
    default:
        return FailOpen(ERROR_INVALID_PARAMETER);
    }
    if (fd < 0) {
        int error = errno;
        if (error == EACCES && writeAccess && !readAccess && creation == OPEN_EXISTING) {
            // A file we may write but not read: open it write-only, without share marks.
            fd = OpenRetryingDirect(path, (flags & ~O_RDWR) | O_WRONLY, &created, &direct);
        }
        if (fd < 0) {
            if (error == ENOENT) return FailOpen(MissingPathError(path));
            SetLastErrorFromErrno(error, creation == CREATE_NEW ? ErrorSite::CreateNewFile
                                                                : ErrorSite::Any);
            return INVALID_HANDLE_VALUE;
        }
    }

    struct stat record;
    if (DescriptorStatus(fd, &record) != 0) {
        int error = errno;
        close(fd);
        SetLastErrorFromErrno(error);
        return INVALID_HANDLE_VALUE;
    }
    if (!S_ISREG(record.st_mode)) {
        // Windows refuses to open a directory as a file; devices, FIFOs and sockets have no
        // place among the files this layer serves either.
        close(fd);
        return FailOpen(ERROR_ACCESS_DENIED);
    }
    const bool shareMarked = ShareModeMarks(writeAccess, (share & FILE_SHARE_WRITE) != 0);
    if (!AcquireShareMode(fd, writeAccess, (share & FILE_SHARE_WRITE) != 0)) {
        close(fd);
        return FailOpen(ERROR_SHARING_VIOLATION);
    }
    const bool overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
    if (truncate && record.st_size != 0 && ftruncate(fd, 0) != 0) {
        int error = errno;
        close(fd);
        SetLastErrorFromErrno(error);
        return INVALID_HANDLE_VALUE;
    }

    FileObject *file = new (std::nothrow) FileObject;
    if (file == nullptr) {
        close(fd);
        return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
    }
    file->kind = HandleKind::File;
    file->fd = fd;
    file->canRead = readAccess;
    file->canWrite = writeAccess;
    file->overlapped = overlapped;
    file->cacheUndecided = probeCache;
    file->readsCached = false;
    file->inFlight.store(0, std::memory_order_relaxed);
    file->shareMarked = shareMarked;
    file->heldElsewhere.store(false, std::memory_order_relaxed);
    file->filePointer = 0;
    file->statusAtOpen = record;
    file->sizeAtOpenFresh = !writeAccess;
    file->timesAtOpenFresh = !writeAccess;
    // F_SETFL sets O_APPEND, O_ASYNC, O_DIRECT, O_NOATIME and O_NONBLOCK: of these the open
    // asked for O_DIRECT at most, so the flags to keep are known without asking for them.
    file->ringStatusFlags = overlapped ? (direct ? O_DIRECT : 0) : -1;
    // As on Windows, success says whether an existing file was opened by a creating disposition
    // (CREATE_ALWAYS: one that held anything).
    const bool reportExisting = (creation == OPEN_ALWAYS && !created) ||
                                (creation == CREATE_ALWAYS && record.st_size != 0);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return file;
}

BOOL CloseFileObject(FileObject *file) {
    // The ring may still write into the caller's buffer and record: let that finish first.
    if (file->inFlight.load(std::memory_order_relaxed) > 0) fault::NoteCloseInFlight();
    while (file->inFlight.load(std::memory_order_relaxed) > 0) {
        if (!RingCollect(true, INFINITE)) break;
    }
    file->kind = HandleKind::Closed;
    // A share lock belongs to the open file description, which the close of its only descriptor
    // ends; where the ring or a mapping may still hold the description, it is taken off first
    // (one request less per file on a file server otherwise). A mapping holds it until it is
    // closed. The ring lets go of a request's file only when the request is freed, and a request
    // served by one of the kernel's workers (every read from a FUSE file system, for one) can be
    // freed after its completion has been seen here: closing at once would leave the mark to
    // turn away an open that follows the close, even one of this thread.
    if (file->shareMarked && file->heldElsewhere.load(std::memory_order_relaxed)) {
        ReleaseShareMode(file->fd);
    }
    int result = close(file->fd);
    int error = errno;
    delete file;
    if (result != 0 && error != EINTR) {
        SetLastErrorFromErrno(error);
        return FALSE;
    }
    return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    FileObject *file = AsFile(handle);
    if (file == nullptr) return FALSE;
    if (read != nullptr) *read = 0;
    if (!file->canRead) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (file->overlapped && overlapped == nullptr) {
        // Such a handle keeps no file pointer to read at; Windows refuses the call.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BOOL injected;
    if (fault::InjectReadFault(file, overlapped, &injected)) return injected;
    if (overlapped != nullptr) {
        return StartOverlapped(file, false, buffer, toRead, read, overlapped);
    }
    DWORD done = 0;
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    if (file->cacheUndecided) {
        FirstReadThroughTheCache(file, buffer, toRead, static_cast<uint64_t>(file->filePointer),
                                 &done);
    }
    while (done < toRead) {
        const DWORD asked = toRead - done;
        ssize_t got =
            ::pread(file->fd, bytes + done, asked, static_cast<off_t>(file->filePointer + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;  // deliver what arrived; the next call reports the error
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        done += static_cast<DWORD>(got);
        // A regular file gives fewer bytes than asked only at its end: asking again would only
        // be told so.
        if (static_cast<DWORD>(got) < asked) break;
    }
    file->filePointer += done;
    if (read != nullptr) *read = done;
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped) {
    FileObject *file = AsFile(handle);
    if (file == nullptr) return FALSE;
    if (written != nullptr) *written = 0;
    if (!file->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (file->overlapped && overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BOOL injected;
    if (fault::InjectWriteFault(file, overlapped, &injected)) return injected;
    toWrite = fault::ShortenedWrite(toWrite);
    if (overlapped != nullptr) {
        return StartOverlapped(file, true, const_cast<void *>(buffer), toWrite, written, overlapped);
    }
    DWORD done = 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    while (done < toWrite) {
        ssize_t put = ::pwrite(file->fd, bytes + done, toWrite - done,
                               static_cast<off_t>(file->filePointer + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            int error = put < 0 ? errno : ENOSPC;
            file->filePointer += done;
            if (written != nullptr) *written = done;
            SetLastErrorFromErrno(error);
            return FALSE;
        }
        done += static_cast<DWORD>(put);
    }
    file->filePointer += done;
    if (written != nullptr) *written = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distanceLow, PLONG distanceHigh, DWORD method) {
    FileObject *file = AsFile(handle);
    if (file == nullptr) return INVALID_SET_FILE_POINTER;
    int64_t distance = distanceHigh != nullptr
                           ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(
                                                       *distanceHigh))
                                                   << 32) |
                                                  static_cast<uint32_t>(distanceLow))
                           : static_cast<int64_t>(distanceLow);
    int64_t base;
    switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = file->filePointer; break;
    case FILE_END: {
        struct stat record;
        base = DescriptorStatus(file->fd, &record) == 0 ? record.st_size : -1;
        break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_SET_FILE_POINTER;
    }
    if (base < 0) {
        SetLastErrorFromErrno(errno);
        return INVALID_SET_FILE_POINTER;
    }
    int64_t target;
    if (__builtin_add_overflow(base, distance, &target) || target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (target > static_cast<int64_t>(std::numeric_limits<off_t>::max())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    file->filePointer = target;  // pread/pwrite start there; any position is valid, as in lseek
    // Without the high half a position beyond 4 GiB comes back cut to its low half, as
    // Windows' own implementation returns it.
    if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(target >> 32);
    DWORD low = static_cast<DWORD>(target);
    // A position whose low half equals the failure value is told apart by the cleared error.
    if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
    return low;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
    FileObject *file = AsFile(handle);
    if (file == nullptr) return INVALID_FILE_SIZE;
    uint64_t size;
    if (file->sizeAtOpenFresh) {
        // Nothing written through this handle since the open looked: its answer still holds.
        size = static_cast<uint64_t>(file->statusAtOpen.st_size);
        file->sizeAtOpenFresh = false;
    } else {
        struct stat record;
        if (DescriptorStatus(file->fd, &record) != 0) {
            SetLastErrorFromErrno(errno);
            return INVALID_FILE_SIZE;
        }
        size = static_cast<uint64_t>(record.st_size);
    }
    if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
    DWORD low = static_cast<DWORD>(size);
    if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
    return low;
}
