// POSIX backend: overlapped reads and writes on one io_uring ring, set up on first use.
// Completions are collected on the caller's thread when it asks (GetOverlappedResult,
// WaitForSingleObject, CloseHandle); there are no helper threads.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/handles.h"

// Internal of an overlapped record while its request is in flight (STATUS_PENDING, as Windows
// marks it). Once finished, Internal holds the Win32 result code and InternalHigh the bytes.
constexpr ULONG_PTR kRecordPending = 0x103;

enum class RingOp { Read, Write, Finish };  // Finish: no transfer, completes with finishStatus

// Hands one request to the ring: the record becomes pending, and the file and the event count
// it as in flight until it is collected. false: the ring cannot be had or stays full even after
// collecting; the caller then does the transfer itself.
bool RingSubmit(FileObject *file, OVERLAPPED *overlapped, EventObject *event, RingOp op,
                void *buffer, uint32_t length, uint64_t offset, uint32_t finishStatus);

// Whether the system lets us set up the ring (not in a container that forbids io_uring, nor under
// QEMU user mode); without it every overlapped call completes at once.
bool RingAvailable();

// Collects every finished request, first waiting up to `milliseconds` (INFINITE: no limit) for
// at least one when `wait` is set. false when nothing is in flight, or the wait timed out or
// failed: a caller that loops on it therefore never blocks on a request that does not exist.
bool RingCollect(bool wait, DWORD milliseconds);

// Records a finished request: status and bytes in the record, its event signalled.
void FinishRecord(OVERLAPPED *overlapped, EventObject *event, DWORD status, DWORD bytes);

// Transfers exactly `length` bytes at `offset` unless the file ends or an error occurs; a short
// count with *error 0 means the end of the file. Used where the ring is not.
DWORD TransferAt(int fd, bool write, void *buffer, DWORD length, uint64_t offset, int *error);
