// POSIX backend: the test switchboard. Counters are process-wide and guarded by one mutex; the
// armed flag lets the I/O paths skip the mutex entirely when no fault is armed.
#include "platform/posix/fault_switchboard.h"

#include <atomic>
#include <mutex>

#include "platform/platform.h"

namespace fault {

namespace {

struct Switchboard {
    int failReads = 0;
    uint32_t readError = 0;
    Stage readStage = Stage::AtSubmit;
    int emptyReads = 0;
    int failWrites = 0;
    uint32_t writeError = 0;
    Stage writeStage = Stage::AtSubmit;
    bool abortNextWrite = false;
    bool sharingViolationOnOpen = false;
};

std::mutex boardLock;
Switchboard board;
std::atomic<bool> armed{false};
std::atomic<bool> synchronousIo{false};

void Rearm() {
    armed.store(board.failReads > 0 || board.emptyReads > 0 || board.failWrites > 0 ||
                    board.abortNextWrite || board.sharingViolationOnOpen,
                std::memory_order_relaxed);
}

}  // namespace

void FailReads(int count, uint32_t error, Stage stage) {
    std::lock_guard<std::mutex> hold(boardLock);
    board.failReads = count;
    board.readError = error;
    board.readStage = stage;
    Rearm();
}

void EmptyReads(int count) {
    std::lock_guard<std::mutex> hold(boardLock);
    board.emptyReads = count;
    Rearm();
}

void FailWrites(int count, uint32_t error, Stage stage) {
    std::lock_guard<std::mutex> hold(boardLock);
    board.failWrites = count;
    board.writeError = error;
    board.writeStage = stage;
    Rearm();
}

void AbortNextWrite() {
    std::lock_guard<std::mutex> hold(boardLock);
    board.abortNextWrite = true;
    Rearm();
}

void SharingViolationOnNextOpen() {
    std::lock_guard<std::mutex> hold(boardLock);
    board.sharingViolationOnOpen = true;
    Rearm();
}

void ForceSynchronousIo(bool on) { synchronousIo.store(on, std::memory_order_relaxed); }

void Reset() {
    std::lock_guard<std::mutex> hold(boardLock);
    board = Switchboard();
    Rearm();
    synchronousIo.store(false, std::memory_order_relaxed);
}

InjectedFault TakeReadFault() {
    InjectedFault fault{Injected::None, 0, Stage::AtSubmit};
    if (!armed.load(std::memory_order_relaxed)) return fault;
    std::lock_guard<std::mutex> hold(boardLock);
    if (board.failReads > 0) {
        board.failReads--;
        fault = InjectedFault{Injected::Fail, board.readError, board.readStage};
    } else if (board.emptyReads > 0) {
        board.emptyReads--;
        fault.what = Injected::Empty;
    }
    Rearm();
    return fault;
}

InjectedFault TakeWriteFault() {
    InjectedFault fault{Injected::None, 0, Stage::AtSubmit};
    if (!armed.load(std::memory_order_relaxed)) return fault;
    std::lock_guard<std::mutex> hold(boardLock);
    if (board.failWrites > 0) {
        board.failWrites--;
        fault = InjectedFault{Injected::Fail, board.writeError, board.writeStage};
    } else if (board.abortNextWrite) {
        board.abortNextWrite = false;
        fault = InjectedFault{Injected::Abort, ERROR_OPERATION_ABORTED, Stage::AtCompletion};
    }
    Rearm();
    return fault;
}

bool TakeOpenFault() {
    if (!armed.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> hold(boardLock);
    bool fire = board.sharingViolationOnOpen;
    board.sharingViolationOnOpen = false;
    Rearm();
    return fire;
}

bool SynchronousIoForced() { return synchronousIo.load(std::memory_order_relaxed); }

}  // namespace fault
