// POSIX backend: how the file services consult the test switchboard (platform/fault_injection.h).
// Only the test variant of this layer (built with LUMO_FAULTS) has a switchboard. In the shipped
// variant nothing can ever be armed: the functions below are constants there, and the branches
// that consult them fold away, so the tool carries neither the switchboard nor a check of it.
#pragma once

#include "platform/platform.h"
#include "platform/posix/handles.h"

namespace fault {

#ifdef LUMO_FAULTS

// ReadFile/WriteFile, after their own argument checks: when a fault is armed for this call, it
// is carried out instead of the transfer (a failure at submission or at completion, an empty
// read, an aborted write) and the result ReadFile/WriteFile return is in *result.
bool InjectReadFault(FileObject *file, OVERLAPPED *overlapped, BOOL *result);
bool InjectWriteFault(FileObject *file, OVERLAPPED *overlapped, BOOL *result);
// WriteFile, before the transfer: how many of `length` bytes the system is to write.
DWORD ShortenedWrite(DWORD length);
// The page-cache probe (cache_probe.cpp): true, with the errno it is to see, when one is armed.
bool TakeCacheProbeFault(int *error);
// CreateFileA: the error the open of this path is to fail with, 0 when none.
DWORD TakeOpenFault(const char *path);
// Whether an open of this path would meet an armed fault (nothing is taken).
bool OpenFaultArmedFor(const char *path);
// FindFirstFileA: the error the search with this pattern is to fail with, 0 when none.
DWORD TakeSearchFault(const char *pattern);
// Overlapped transfers bypass the ring, as where io_uring is missing.
bool SynchronousIoForced();
// File status bypasses statx(), as where the system lacks it (file_status.cpp).
bool ClassicStatusForced();
// GetOverlappedResult (asked to wait) and WaitForSingleObject (with a time limit): counted.
void NoteWait();
// CloseHandle of an event or a file with ring requests not yet collected: counted.
void NoteCloseInFlight();
// Device reads that the calling thread is to be taken to have made (device_reads.cpp).
int64_t InjectedDeviceReads();

#else

inline constexpr bool InjectReadFault(FileObject *, OVERLAPPED *, BOOL *) { return false; }
inline constexpr bool InjectWriteFault(FileObject *, OVERLAPPED *, BOOL *) { return false; }
inline constexpr DWORD ShortenedWrite(DWORD length) { return length; }
inline constexpr bool TakeCacheProbeFault(int *) { return false; }
inline constexpr DWORD TakeOpenFault(const char *) { return 0; }
inline constexpr bool OpenFaultArmedFor(const char *) { return false; }
inline constexpr DWORD TakeSearchFault(const char *) { return 0; }
inline constexpr bool SynchronousIoForced() { return false; }
inline constexpr bool ClassicStatusForced() { return false; }
inline void NoteWait() {}
inline void NoteCloseInFlight() {}
inline constexpr int64_t InjectedDeviceReads() { return 0; }

#endif

}  // namespace fault
