// POSIX backend: overlapped reads and writes, and GetOverlappedResult.
//
// On a handle opened with FILE_FLAG_OVERLAPPED the request goes to the io_uring ring and the call
// returns ERROR_IO_PENDING; where the ring cannot take it, or tests force it, the transfer is
// done at once and the call says so by returning TRUE, which callers must handle on Windows too.
// A handle opened without the flag transfers at once at the record's offset and then leaves the
// file pointer behind the data, as Windows does.
#include "platform/posix/overlapped_io.h"

#include "platform/posix/cache_probe.h"
#include "platform/posix/fault_switchboard.h"
#include "platform/posix/io_ring.h"
#include "platform/posix/last_error.h"

namespace {

uint64_t RecordOffset(const OVERLAPPED *overlapped) {
    return (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
}

}  // namespace

bool BeginOverlapped(OVERLAPPED *overlapped, EventObject **event) {
    *event = nullptr;
    if (overlapped->hEvent == nullptr) return true;
    *event = AsEvent(overlapped->hEvent);
    if (*event == nullptr) return false;
    (*event)->signalled.store(false, std::memory_order_relaxed);
    return true;
}

BOOL StartOverlapped(FileObject *file, bool write, void *buffer, DWORD length, LPDWORD transferred,
                     OVERLAPPED *overlapped) {
    EventObject *event = nullptr;
    if (!BeginOverlapped(overlapped, &event)) return FALSE;
    uint64_t offset = RecordOffset(overlapped);
    DWORD done = 0;
    if (!write && file->cacheUndecided) {
        FirstReadThroughTheCache(file, buffer, length, offset, &done);
    }
    // A read of data in the cache is a copy, which the ring does inline on this thread anyway:
    // done here it costs one call, without the submission, the wait for its completion, and the
    // explicit release of the share lock at close (the ring holds the file description).
    bool useRing = file->overlapped && !file->readsCached && !fault::SynchronousIoForced();
    if (useRing && RingSubmit(file, overlapped, event, write ? RingOp::Write : RingOp::Read, buffer,
                              length, offset, 0)) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    int error = 0;
    // A read that found only part of its bytes in the cache waits for the rest.
    if (done < length &&
        (done == 0 || offset + done < static_cast<uint64_t>(file->statusAtOpen.st_size))) {
        done += TransferAt(file->fd, write, static_cast<uint8_t *>(buffer) + done, length - done,
                           offset + done, &error);
    }
    DWORD status = ERROR_SUCCESS;
    if (error != 0) {
        status = Win32ErrorFromErrno(error);
    } else if (!write && done == 0 && length > 0) {
        status = ERROR_HANDLE_EOF;
    }
    if (!file->overlapped) file->filePointer = static_cast<int64_t>(offset + done);
    FinishRecord(overlapped, event, status, done);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    if (transferred != nullptr) *transferred = done;
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    if (AsFile(handle) == nullptr) return FALSE;
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (wait) fault::NoteWait();
    if (overlapped->Internal == kRecordPending) RingCollect(false, 0);
    while (wait && overlapped->Internal == kRecordPending) {
        if (!RingCollect(true, INFINITE)) break;
    }
    if (overlapped->Internal == kRecordPending) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    if (transferred != nullptr) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(overlapped->Internal));
        return FALSE;
    }
    return TRUE;
}
