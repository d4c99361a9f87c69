// Test-only switchboard of the POSIX layer: makes the next system calls fail on real files, so
// the failure paths of the reader and the writer run for real. Only programs built against the
// test variant of the platform layer (platform_faults, which the tests and the fuzz targets link)
// have it; the tool does not. The Windows build has none, and tests that need it skip themselves
// there (FaultInjectionAvailable() is false).
#pragma once

#include <cstdint>

namespace fault {

#ifdef _WIN32
inline constexpr bool FaultInjectionAvailable() { return false; }
#else
inline constexpr bool FaultInjectionAvailable() { return true; }
#endif

// Where a failed overlapped read or write shows: at submission (ReadFile/WriteFile return
// FALSE with the code) or at completion (GetOverlappedResult reports it). Synchronous calls
// always fail at once.
enum class Stage { AtSubmit, AtCompletion };

// The next `count` ReadFile calls (on any handle) fail with `error` and transfer nothing.
void FailReads(int count, uint32_t error, Stage stage = Stage::AtSubmit);
// The next `count` ReadFile calls succeed with 0 bytes.
void EmptyReads(int count);
// The next `count` WriteFile calls fail with `error` (e.g. ERROR_DISK_FULL) and write nothing.
void FailWrites(int count, uint32_t error, Stage stage = Stage::AtSubmit);
// The next WriteFile completes with ERROR_OPERATION_ABORTED, once, having written nothing.
void AbortNextWrite();
// The next WriteFile of two bytes or more writes only the first half of them and reports
// success with that count: a write the system stopped short of its end without an error.
void ShortenNextWrite();
// The next `count` unbuffered opens for reading find their file's data not in the page cache
// (`refused` false), or cannot ask the system (`refused` true: RWF_NOWAIT not offered); either
// way they read past the cache as asked.
void CacheProbeFails(int count, bool refused);
// The next CreateFileA/W fails with ERROR_SHARING_VIOLATION.
void SharingViolationOnNextOpen();
// The next `count` CreateFileA/W calls on exactly this path (as the narrow call receives it)
// fail with `error`, whichever thread makes them; other paths open as usual. Several paths can
// be armed at once.
void FailOpensOf(const char *path, int count, uint32_t error);
// The next `count` FindFirstFileA/W calls with exactly this pattern (as the narrow call receives
// it, such as "dir/*") fail with `error`, whichever thread makes them.
void FailSearchesOf(const char *pattern, int count, uint32_t error);
// true: overlapped calls bypass io_uring and complete at once, as where io_uring is missing.
void ForceSynchronousIo(bool on);
// true: file status comes from stat(), fstat() and lstat(), as where the system has no statx().
void ForceClassicStatus(bool on);
// Whether this system offers io_uring at all (QEMU user mode, for one, does not): tests of what
// the ring does skip without it.
bool IoRingAvailable();
// ReadFile calls on any handle since the program started, faults or not: what a test compares
// to tell how much work a run did.
int64_t ReadCalls();
// Calls since the program started that were willing to block until a transfer is over
// (GetOverlappedResult asked to wait, WaitForSingleObject with a time limit other than 0),
// whether or not the transfer was already over: what a test compares to tell that finished
// transfers are collected without waiting and that writes are left running behind the caller.
int64_t WaitCalls();
// Event and file handles closed while a transfer that uses them had not been seen to finish
// (no wait or result call had collected it). This layer lets such a transfer finish before the
// handle goes, but Windows does not: its transfer would go on writing into memory that the
// program has given up. A correct program leaves this at 0.
int64_t ClosedWithTransfersInFlight();
// On the calling thread only: the next `allowed` heap requests (malloc, realloc) of the code
// above the platform layer are granted, every further one fails as on an exhausted heap, until
// FailAllocationsAfter(-1) or Reset on this thread. Requests through operator new are not
// affected.
void FailAllocationsAfter(int allowed);
// Heap requests refused on the calling thread since it last armed FailAllocationsAfter.
int64_t AllocationsRefused();
// The calling thread's count of device reads (platform/device_reads.h) grows by `blocks`, as if
// it had read that much from the storage device; Reset does not take it back.
void AddDeviceReadsOnThisThread(int64_t blocks);
// Back to normal: every pending fault is dropped, and io_uring and statx() are used again where
// available.
void Reset();

}  // namespace fault
