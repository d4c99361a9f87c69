// POSIX backend, test variant only (LUMO_FAULTS): the switchboard, and how an armed fault takes
// the place of a transfer. Counters are process-wide and guarded by one mutex; the armed flag
// lets the I/O paths of the tests skip the mutex entirely when no fault is armed.
#include "platform/posix/fault_switchboard.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/posix/io_ring.h"
#include "platform/posix/overlapped_io.h"

namespace fault {

namespace {

// Every field is read and written only with boardLock held. Counts go down by one for each fault
// taken, the two flags for writes are cleared by the write that takes them, and Reset puts back
// these defaults all at once.
struct Switchboard {
    // Reads still to fail. TakeReadFault serves these before emptyReads, so with both armed the
    // failures come first.
    int failReads = 0;
    uint32_t readError = 0;
    Stage readStage = Stage::AtSubmit;
    int emptyReads = 0;
    int failWrites = 0;
    uint32_t writeError = 0;
    Stage writeStage = Stage::AtSubmit;
    bool abortNextWrite = false;
    bool shortenNextWrite = false;
    int cacheProbeFailures = 0;
    // Picks the errno that TakeCacheProbeFault hands out: EOPNOTSUPP when set, EAGAIN otherwise.
    // On its own it arms nothing.
    bool cacheProbeRefused = false;
    bool sharingViolationOnOpen = false;
    // One armed path or search pattern. It is matched by exact string, and its count goes down
    // with each take until the entry is erased.
    struct FailingOpens {
        std::string path;
        int count;
        uint32_t error;
    };
    // Entries are appended, so the same path can appear more than once. A take always uses the
    // first match, and a later entry only comes into play once the earlier one is erased.
    std::vector<FailingOpens> failingOpens;
    std::vector<FailingOpens> failingSearches;
};

std::mutex boardLock;
Switchboard board;
// Read without the lock as a hint. Every taker checks the board again under the lock, so a stale
// true costs only a lock. Rearm must run after each change to the board.
std::atomic<bool> armed{false};
// Neither this switch nor classicStatus is part of the board, and neither sets armed. Reset clears
// each one itself.
std::atomic<bool> synchronousIo{false};
std::atomic<bool> classicStatus{false};
// Counted for every read that reaches TakeReadFault, before the armed check, so it also counts
// reads that no fault touches.
std::atomic<int64_t> readCalls{0};
std::atomic<int64_t> waitCalls{0};
std::atomic<int64_t> closesInFlight{0};

// Caller holds boardLock. Only fields that can still produce a fault keep the board armed: the
// errors, stages and cacheProbeRefused do not.
void Rearm() {
    armed.store(board.failReads > 0 || board.emptyReads > 0 || board.failWrites > 0 ||
                    board.abortNextWrite || board.shortenNextWrite ||
                    board.cacheProbeFailures > 0 || board.sharingViolationOnOpen ||
                    !board.failingOpens.empty() || !board.failingSearches.empty(),
                std::memory_order_relaxed);
}

}  // namespace

// Replaces any earlier setting rather than adding to it. For example, FailReads(3,…) and then
// FailReads(1,…) leaves a single failing read, and a count of 0 disarms reads.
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

void ShortenNextWrite() {
    std::lock_guard<std::mutex> hold(boardLock);
    board.shortenNextWrite = true;
    Rearm();
}

void CacheProbeFails(int count, bool refused) {
    std::lock_guard<std::mutex> hold(boardLock);
    board.cacheProbeFailures = count;
    board.cacheProbeRefused = refused;
    Rearm();
}

// CacheProbeFails(2, false) makes the next two probes see EAGAIN. The third finds the count at 0
// and returns false.
bool TakeCacheProbeFault(int *error) {
    if (!armed.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> hold(boardLock);
    if (board.cacheProbeFailures <= 0) return false;
    board.cacheProbeFailures--;
    *error = board.cacheProbeRefused ? EOPNOTSUPP : EAGAIN;
    Rearm();
    return true;
}

void SharingViolationOnNextOpen() {
    std::lock_guard<std::mutex> hold(boardLock);
    board.sharingViolationOnOpen = true;
    Rearm();
}

// A count of 0 or less still fails one open. TakeFailing hands out the error before it looks at
// the count, and OpenFaultArmedFor sees the entry as armed.
void FailOpensOf(const char *path, int count, uint32_t error) {
    std::lock_guard<std::mutex> hold(boardLock);
    board.failingOpens.push_back({path, count, error});
    Rearm();
}

void FailSearchesOf(const char *pattern, int count, uint32_t error) {
    std::lock_guard<std::mutex> hold(boardLock);
    board.failingSearches.push_back({pattern, count, error});
    Rearm();
}

void ForceSynchronousIo(bool on) { synchronousIo.store(on, std::memory_order_relaxed); }

void ForceClassicStatus(bool on) { classicStatus.store(on, std::memory_order_relaxed); }

bool IoRingAvailable() { return RingAvailable(); }

int64_t ReadCalls() { return readCalls.load(std::memory_order_relaxed); }

int64_t WaitCalls() { return waitCalls.load(std::memory_order_relaxed); }

int64_t ClosedWithTransfersInFlight() { return closesInFlight.load(std::memory_order_relaxed); }

namespace {
// Kept per thread and only ever added to: Reset does not clear it.
thread_local int64_t injectedDeviceReads = 0;
}  // namespace

void AddDeviceReadsOnThisThread(int64_t blocks) { injectedDeviceReads += blocks; }

int64_t InjectedDeviceReads() { return injectedDeviceReads; }

// Resets the board and the two switches. readCalls, waitCalls, closesInFlight and the per-thread
// device reads keep their values.
void Reset() {
    std::lock_guard<std::mutex> hold(boardLock);
    board = Switchboard();
    Rearm();
    synchronousIo.store(false, std::memory_order_relaxed);
    classicStatus.store(false, std::memory_order_relaxed);
    FailAllocationsAfter(-1);
}

namespace {

// Empty is only produced by TakeReadFault and Abort only by TakeWriteFault.
enum class Injected { None, Fail, Empty, Abort };

struct InjectedFault {
    Injected what;
    uint32_t error;  // for Fail and Abort
    Stage stage;     // for Fail; Abort always shows at completion
};

// With FailReads(1,…) and EmptyReads(1) armed, the first read fails, the second reads nothing and
// the third goes through.
InjectedFault TakeReadFault() {
    InjectedFault fault{Injected::None, 0, Stage::AtSubmit};
    readCalls.fetch_add(1, std::memory_order_relaxed);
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

// shortenNextWrite is not taken here but in ShortenedWrite, so a shortened write still goes
// through as a real transfer.
InjectedFault TakeWriteFault() {
    InjectedFault fault{Injected::None, 0, Stage::AtSubmit};
    if (!armed.load(std::memory_order_relaxed)) return fault;
    std::lock_guard<std::mutex> hold(boardLock);
    if (board.failWrites > 0) {
        board.failWrites--;
        fault = InjectedFault{Injected::Fail, board.writeError, board.writeStage};
    } else if (board.abortNextWrite) {
        board.abortNextWrite = false;
        // An Abort carries no stage of its own. A synchronous write therefore still fails at once
        // in Carry, with ERROR_OPERATION_ABORTED.
        fault = InjectedFault{Injected::Abort, ERROR_OPERATION_ABORTED, Stage::AtCompletion};
    }
    Rearm();
    return fault;
}

// A fault in place of a transfer. Synchronous calls fail (or read nothing) at once. Overlapped
// ones fail at submission, or start and then complete with the error: through the ring where
// the transfer would have gone there, else finished already yet reported as pending, which is
// what Windows does for a request that completes before the call returns.
BOOL Carry(const InjectedFault &fault, FileObject *file, OVERLAPPED *overlapped) {
    // The overlapped record is begun before any outcome is chosen, so that every later path can
    // finish it. If it cannot be begun, the call fails before any effect is carried out.
    EventObject *event = nullptr;
    if (overlapped != nullptr && !BeginOverlapped(overlapped, &event)) return FALSE;
    // An empty read succeeds with 0 bytes. For a synchronous read the count needs no setting,
    // since ReadFile has already zeroed *read.
    if (fault.what == Injected::Empty) {
        if (overlapped != nullptr) FinishRecord(overlapped, event, ERROR_SUCCESS, 0);
        return TRUE;
    }
    // Apart from Empty, every synchronous fault fails immediately whatever its stage, as do
    // overlapped failures armed for submission.
    if (overlapped == nullptr || (fault.what == Injected::Fail && fault.stage == Stage::AtSubmit)) {
        SetLastError(fault.error);
        return FALSE;
    }
    // The ring is used only where a real transfer would have used it. If RingSubmit refuses, the
    // record is finished here, and the caller sees pending either way.
    bool useRing = file->overlapped && !SynchronousIoForced();
    if (!useRing || !RingSubmit(file, overlapped, event, RingOp::Finish, nullptr, 0, 0, fault.error)) {
        FinishRecord(overlapped, event, fault.error, 0);
    }
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

}  // namespace

bool InjectReadFault(FileObject *file, OVERLAPPED *overlapped, BOOL *result) {
    InjectedFault fault = TakeReadFault();
    if (fault.what == Injected::None) return false;
    *result = Carry(fault, file, overlapped);
    return true;
}

bool InjectWriteFault(FileObject *file, OVERLAPPED *overlapped, BOOL *result) {
    InjectedFault fault = TakeWriteFault();
    if (fault.what == Injected::None) return false;
    *result = Carry(fault, file, overlapped);
    return true;
}

// One shortened write halves its length, rounding down: 4096 becomes 2048 and 5 becomes 2. Writes
// of 0 or 1 byte are left whole, and the flag stays armed for the next longer write.
DWORD ShortenedWrite(DWORD length) {
    if (!armed.load(std::memory_order_relaxed) || length < 2) return length;
    std::lock_guard<std::mutex> hold(boardLock);
    if (board.shortenNextWrite) {
        board.shortenNextWrite = false;
        length /= 2;
    }
    Rearm();
    return length;
}

// Only looks and takes nothing. An armed sharing violation counts for every path.
bool OpenFaultArmedFor(const char *path) {
    if (!armed.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> hold(boardLock);
    if (board.sharingViolationOnOpen) return true;
    for (const auto &failing : board.failingOpens) {
        if (failing.path == path) return true;
    }
    return false;
}

// The error armed for this path, one of its count taken; 0 when none (lock held).
static DWORD TakeFailing(std::vector<Switchboard::FailingOpens> *failing, const char *path) {
    // A null path matches no entry.
    if (path == nullptr) return 0;
    for (auto it = failing->begin(); it != failing->end(); ++it) {
        if (std::strcmp(path, it->path.c_str()) != 0) continue;
        // The error is copied out before erase invalidates the iterator, and the function returns
        // right away.
        const DWORD error = it->error;
        if (--it->count <= 0) failing->erase(it);
        return error;
    }
    return 0;
}

// An armed sharing violation is used first, whatever the path, even a null one. Path entries wait
// for a later open.
DWORD TakeOpenFault(const char *path) {
    if (!armed.load(std::memory_order_relaxed)) return 0;
    std::lock_guard<std::mutex> hold(boardLock);
    DWORD error = 0;
    if (board.sharingViolationOnOpen) {
        board.sharingViolationOnOpen = false;
        error = ERROR_SHARING_VIOLATION;
    } else {
        error = TakeFailing(&board.failingOpens, path);
    }
    Rearm();
    return error;
}

// Patterns are compared as exact strings, not as wildcards, under the same rules as the list of
// failing opens.
DWORD TakeSearchFault(const char *pattern) {
    if (!armed.load(std::memory_order_relaxed)) return 0;
    std::lock_guard<std::mutex> hold(boardLock);
    const DWORD error = TakeFailing(&board.failingSearches, pattern);
    Rearm();
    return error;
}

void NoteWait() { waitCalls.fetch_add(1, std::memory_order_relaxed); }

void NoteCloseInFlight() { closesInFlight.fetch_add(1, std::memory_order_relaxed); }

bool SynchronousIoForced() { return synchronousIo.load(std::memory_order_relaxed); }

bool ClassicStatusForced() { return classicStatus.load(std::memory_order_relaxed); }

}  // namespace fault
