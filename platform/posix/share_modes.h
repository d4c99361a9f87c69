// POSIX backend: Windows share modes between opens of one file, in this process or another.
#pragma once

// Marks the open file description `fd` with what it does and what it refuses, meeting the marks
// of the other opens of the file in the same step. Returns false when the open conflicts with
// one of them (the caller closes `fd`, which drops the marks, and reports
// ERROR_SHARING_VIOLATION).
bool AcquireShareMode(int fd, bool writeAccess, bool sharesWrite);
// Whether such an open leaves a mark at all (a reader that shares writing neither leaves one nor
// meets any).
inline bool ShareModeMarks(bool writeAccess, bool sharesWrite) {
    return writeAccess || !sharesWrite;
}
// Takes this description's marks off: the handle is being closed, but the description may live
// on a while (a request of the ring not yet released, a mapping's duplicate descriptor).
void ReleaseShareMode(int fd);
