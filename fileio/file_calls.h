// The system calls on an open file that the reader and the writer both make, each with the one
// rule that tells its failure from a result that merely looks like one.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// An overlapped record about to carry a new request at `offset`: the offset split into its two
// halves, and the status of the record's previous request cleared.
inline void SetOverlappedOffset(OVERLAPPED *overlapped, int64_t offset) {
    overlapped->Internal = 0;
    overlapped->InternalHigh = 0;
    overlapped->Offset = (DWORD)((uint64_t)offset & 0xFFFFFFFFu);
    overlapped->OffsetHigh = (DWORD)((uint64_t)offset >> 32);
}

inline int64_t OverlappedOffset(const OVERLAPPED &overlapped) {
    return (int64_t)(((uint64_t)overlapped.OffsetHigh << 32) | overlapped.Offset);
}

// The file's size. False, with *size untouched, when the system cannot tell or tells a negative
// size. A low half equal to INVALID_FILE_SIZE is a size like any other unless an error comes
// with it, and an error left behind by an earlier call is not taken for one.
inline bool QueryFileSize(HANDLE handle, int64_t *size) {
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = GetFileSize(handle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return false;
    const int64_t value = (int64_t)(((uint64_t)high << 32) | low);
    if (value < 0) return false;
    *size = value;
    return true;
}

// Moves the file pointer to `offset` from the start of the file. False when the system refuses
// (a negative offset, a bad handle); a low half equal to INVALID_SET_FILE_POINTER is told apart
// from a failure as in QueryFileSize.
inline bool MoveFilePointer(HANDLE handle, int64_t offset) {
    LONG high = (LONG)(uint32_t)((uint64_t)offset >> 32);
    SetLastError(ERROR_SUCCESS);
    const DWORD low =
        SetFilePointer(handle, (LONG)(uint32_t)((uint64_t)offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
    return low != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS;
}
