// POSIX backend: events. The tool uses one manual-reset event per overlapped block; auto-reset
// events are kept too (a successful wait resets them). The ring signals an event when a request
// that carries it finishes, and waiting on such an event drives the ring on the caller's thread.
#include <time.h>

#include <new>

#include "platform/platform.h"
#include "platform/posix/fault_switchboard.h"
#include "platform/posix/handles.h"
#include "platform/posix/io_ring.h"

namespace {

bool TakeSignal(EventObject *event) {
    if (event->manualReset) return event->signalled.load(std::memory_order_acquire);
    bool expected = true;
    return event->signalled.compare_exchange_strong(expected, false, std::memory_order_acq_rel);
}

uint64_t NowMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (name != nullptr) {
        // Named events are shared between processes on Windows; nothing here needs that.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    EventObject *event = new (std::nothrow) EventObject;
    if (event == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    event->kind = HandleKind::Event;
    event->manualReset = manualReset != FALSE;
    event->signalled.store(initialState != FALSE, std::memory_order_relaxed);
    event->inFlight.store(0, std::memory_order_relaxed);
    SetLastError(ERROR_SUCCESS);
    return event;
}

BOOL SetEvent(HANDLE handle) {
    EventObject *event = AsEvent(handle);
    if (event == nullptr) return FALSE;
    event->signalled.store(true, std::memory_order_release);
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    EventObject *event = AsEvent(handle);
    if (event == nullptr) return FALSE;
    event->signalled.store(false, std::memory_order_release);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    EventObject *event = AsEvent(handle);
    if (event == nullptr) return WAIT_FAILED;
    if (milliseconds != 0) fault::NoteWait();
    uint64_t start = milliseconds == INFINITE || milliseconds == 0 ? 0 : NowMilliseconds();
    for (;;) {
        if (TakeSignal(event)) return WAIT_OBJECT_0;
        DWORD left = milliseconds;
        if (milliseconds != INFINITE && milliseconds != 0) {
            uint64_t spent = NowMilliseconds() - start;
            if (spent >= milliseconds) return WAIT_TIMEOUT;
            left = static_cast<DWORD>(milliseconds - spent);
        }
        if (event->inFlight.load(std::memory_order_acquire) > 0) {
            if (milliseconds == 0) {
                RingCollect(false, 0);
                return TakeSignal(event) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
            }
            if (RingCollect(true, left)) continue;
            if (TakeSignal(event)) return WAIT_OBJECT_0;
            if (milliseconds == INFINITE) {
                // The ring has nothing that could still signal it, or waiting on it failed.
                SetLastError(ERROR_POSSIBLE_DEADLOCK);
                return WAIT_FAILED;
            }
            continue;  // timed out, as the top of the loop will find
        }
        if (milliseconds == 0) return WAIT_TIMEOUT;
        if (milliseconds == INFINITE) {
            // Nothing can signal an event that no request carries, except another thread: a
            // wait without time limit on it would hang for good in this single-threaded tool.
            SetLastError(ERROR_POSSIBLE_DEADLOCK);
            return WAIT_FAILED;
        }
        // A limited wait may still be ended by another thread: look again shortly.
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

BOOL CloseEventObject(EventObject *event) {
    // A request in flight would signal freed memory when it finishes: let it finish first.
    if (event->inFlight.load(std::memory_order_acquire) > 0) fault::NoteCloseInFlight();
    while (event->inFlight.load(std::memory_order_acquire) > 0) {
        if (!RingCollect(true, INFINITE)) break;
    }
    event->kind = HandleKind::Closed;
    delete event;
    return TRUE;
}
