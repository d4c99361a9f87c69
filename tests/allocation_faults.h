// Test-only: makes operator new fail (std::bad_alloc) on threads other than the one that arms it,
// so that allocation failures on the walk's and the checks' threads run for real. The test
// program replaces the global operator new and delete for this; disarmed they are malloc and free.
#pragma once

namespace allocation_faults {

// The next `count` allocations through operator new on threads other than the calling one fail
// (count < 0: every one until Disarm).
void FailOffThisThread(int count);
void Disarm();

}  // namespace allocation_faults
