// POSIX backend: the io_uring ring behind overlapped I/O.
//
// One ring per process, set up lazily; when that fails (old kernel, a sandbox that forbids
// io_uring) the callers complete every request at once. Requests live in a fixed table of slots
// so that submitting allocates nothing; the slot travels in the request's user data and names
// the overlapped record, the file, the event and the transfer, which a short write needs to be
// finished.
#include "platform/posix/io_ring.h"

#include <fcntl.h>
#include <liburing.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/posix/last_error.h"

namespace {

constexpr unsigned kRingEntries = 256;

enum class RingState { NotTried, Failed, Ready };

struct RingRequest {
    OVERLAPPED *overlapped;
    FileObject *file;
    EventObject *event;
    uint8_t *buffer;
    uint32_t length;
    uint64_t offset;
    RingOp op;
    uint32_t finishStatus;
    RingRequest *nextFree;
};

std::mutex ringLock;
RingState ringState = RingState::NotTried;
struct io_uring ring;
RingRequest requests[kRingEntries];
RingRequest *freeRequests = nullptr;
unsigned requestsInFlight = 0;

void ResetRequestTable() {
    freeRequests = nullptr;
    for (unsigned i = kRingEntries; i-- > 0;) {
        requests[i].nextFree = freeRequests;
        freeRequests = &requests[i];
    }
    requestsInFlight = 0;
}

// A forked child shares the parent's ring memory; it must not touch it, so it starts afresh.
void ForgetRingInChild() {
    if (ringState == RingState::Ready) close(ring.ring_fd);
    ringState = RingState::NotTried;
    ResetRequestTable();
}

void *EndAtOnce(void *) { return nullptr; }

// A request that cannot be done inline the kernel hands to a worker thread of its own, which
// counts against the user's process limit; where that limit leaves room for no thread (ulimit -u)
// the request would wait for ever. A thread that cannot be started here says so, and then every
// request is done at once by its caller.
bool ThreadsCanStart() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, EndAtOnce, nullptr) != 0) return false;
    pthread_join(thread, nullptr);
    return true;
}

bool EnsureRing() {
    if (ringState == RingState::Ready) return true;
    if (ringState == RingState::Failed) return false;
    static bool atForkRegistered = false;
    if (!atForkRegistered) {
        pthread_atfork(nullptr, nullptr, ForgetRingInChild);
        atForkRegistered = true;
    }
    if (!ThreadsCanStart() || io_uring_queue_init(kRingEntries, &ring, 0) != 0) {
        ringState = RingState::Failed;
        return false;
    }
    ResetRequestTable();
    ringState = RingState::Ready;
    return true;
}

void Complete(RingRequest *request, int result) {
    DWORD status = ERROR_SUCCESS;
    DWORD bytes = 0;
    if (request->op == RingOp::Finish) {
        status = request->finishStatus;
    } else if (result < 0) {
        status = Win32ErrorFromErrno(-result);
    } else {
        bytes = static_cast<DWORD>(result);
        if (request->op == RingOp::Read) {
            if (bytes == 0 && request->length > 0) status = ERROR_HANDLE_EOF;
        } else if (bytes < request->length) {
            // A write that stopped short (typically on a full disk): finish it here, so that
            // it either completes or reports why not, never silently loses its tail.
            int error = 0;
            bytes += TransferAt(request->file->fd, true, request->buffer + bytes,
                                request->length - bytes, request->offset + bytes, &error);
            if (bytes < request->length) status = Win32ErrorFromErrno(error ? error : ENOSPC);
        }
    }
    request->file->inFlight.fetch_sub(1, std::memory_order_relaxed);
    if (request->event != nullptr) request->event->inFlight.fetch_sub(1, std::memory_order_relaxed);
    FinishRecord(request->overlapped, request->event, status, bytes);
    request->nextFree = freeRequests;
    freeRequests = request;
    requestsInFlight--;
}

// Collects what has finished; with `wait`, first blocks for one completion. Holds ringLock.
bool CollectLocked(bool wait, DWORD milliseconds) {
    if (ringState != RingState::Ready || requestsInFlight == 0) return false;
    struct io_uring_cqe *cqe = nullptr;
    int result;
    if (!wait) {
        result = io_uring_peek_cqe(&ring, &cqe);
    } else if (milliseconds == INFINITE) {
        do result = io_uring_wait_cqe(&ring, &cqe);
        while (result == -EINTR);
    } else {
        struct __kernel_timespec limit;
        limit.tv_sec = milliseconds / 1000;
        limit.tv_nsec = static_cast<long long>(milliseconds % 1000) * 1000000;
        result = io_uring_wait_cqe_timeout(&ring, &cqe, &limit);
    }
    if (result != 0 || cqe == nullptr) return false;
    unsigned head;
    unsigned seen = 0;
    io_uring_for_each_cqe(&ring, head, cqe) {
        // A null request is a slot whose submission the kernel refused (see RingSubmit).
        auto *request = static_cast<RingRequest *>(io_uring_cqe_get_data(cqe));
        if (request != nullptr) Complete(request, cqe->res);
        seen++;
    }
    io_uring_cq_advance(&ring, seen);
    return true;
}

}  // namespace

bool RingAvailable() { return EnsureRing(); }

bool RingSubmit(FileObject *file, OVERLAPPED *overlapped, EventObject *event, RingOp op,
                void *buffer, uint32_t length, uint64_t offset, uint32_t finishStatus) {
    std::lock_guard<std::mutex> hold(ringLock);
    if (!EnsureRing()) return false;
    if (file->ringStatusFlags >= 0 && op != RingOp::Finish) {
        // The first request of an overlapped handle drops the open's O_NONBLOCK (FileObject).
        fcntl(file->fd, F_SETFL, file->ringStatusFlags);
        file->ringStatusFlags = -1;
    }
    // All slots taken: make room by collecting, waiting for the oldest work if need be.
    while (freeRequests == nullptr) {
        if (!CollectLocked(true, INFINITE)) return false;
    }
    struct io_uring_sqe *sqe = io_uring_get_sqe(&ring);
    if (sqe == nullptr) return false;
    RingRequest *request = freeRequests;
    freeRequests = request->nextFree;
    request->overlapped = overlapped;
    request->file = file;
    request->event = event;
    request->buffer = static_cast<uint8_t *>(buffer);
    request->length = length;
    request->offset = offset;
    request->op = op;
    request->finishStatus = finishStatus;
    switch (op) {
    case RingOp::Read: io_uring_prep_read(sqe, file->fd, buffer, length, offset); break;
    case RingOp::Write: io_uring_prep_write(sqe, file->fd, buffer, length, offset); break;
    case RingOp::Finish: io_uring_prep_nop(sqe); break;
    }
    io_uring_sqe_set_data(sqe, request);
    overlapped->Internal = kRecordPending;
    overlapped->InternalHigh = 0;
    file->inFlight.fetch_add(1, std::memory_order_relaxed);
    file->heldElsewhere.store(true, std::memory_order_relaxed);
    if (event != nullptr) event->inFlight.fetch_add(1, std::memory_order_relaxed);
    requestsInFlight++;
    int submitted;
    do submitted = io_uring_submit(&ring);
    while (submitted == -EINTR);
    if (submitted < 1) {
        // The kernel did not take it: undo, and let the caller transfer the data itself.
        io_uring_prep_nop(sqe);
        sqe->user_data = 0;
        file->inFlight.fetch_sub(1, std::memory_order_relaxed);
        if (event != nullptr) event->inFlight.fetch_sub(1, std::memory_order_relaxed);
        requestsInFlight--;
        request->nextFree = freeRequests;
        freeRequests = request;
        overlapped->Internal = ERROR_SUCCESS;
        return false;
    }
    return true;
}

bool RingCollect(bool wait, DWORD milliseconds) {
    std::lock_guard<std::mutex> hold(ringLock);
    return CollectLocked(wait, milliseconds);
}

void FinishRecord(OVERLAPPED *overlapped, EventObject *event, DWORD status, DWORD bytes) {
    // The one code that would read as "still in flight" (only a test could inject it).
    if (status == kRecordPending) status = ERROR_GEN_FAILURE;
    overlapped->Internal = status;
    overlapped->InternalHigh = bytes;
    if (event != nullptr) event->signalled.store(true, std::memory_order_release);
}

DWORD TransferAt(int fd, bool write, void *buffer, DWORD length, uint64_t offset, int *error) {
    *error = 0;
    DWORD done = 0;
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    while (done < length) {
        ssize_t moved = write ? pwrite(fd, bytes + done, length - done, offset + done)
                              : pread(fd, bytes + done, length - done, offset + done);
        if (moved < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            break;
        }
        if (moved == 0) {
            if (write) *error = ENOSPC;
            break;
        }
        done += static_cast<DWORD>(moved);
        // A regular file (the only kind opened here) reads short only at its end: asking again
        // would only be told so.
        if (!write && done < length) break;
    }
    return done;
}
