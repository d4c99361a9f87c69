// Windows build: the switchboard does nothing here. Tests that need it skip themselves
// (FaultInjectionAvailable() is false); these definitions only let the shared test code link.
#include "platform/fault_injection.h"

namespace fault {

void FailReads(int, uint32_t, Stage) {}
void EmptyReads(int) {}
void FailWrites(int, uint32_t, Stage) {}
void AbortNextWrite() {}
void ShortenNextWrite() {}
void CacheProbeFails(int, bool) {}
void SharingViolationOnNextOpen() {}
void FailOpensOf(const char *, int, uint32_t) {}
void FailSearchesOf(const char *, int, uint32_t) {}
void ForceSynchronousIo(bool) {}
void ForceClassicStatus(bool) {}
bool IoRingAvailable() { return false; }
int64_t ReadCalls() { return 0; }
int64_t WaitCalls() { return 0; }
int64_t ClosedWithTransfersInFlight() { return 0; }
void FailAllocationsAfter(int) {}
int64_t AllocationsRefused() { return 0; }
void AddDeviceReadsOnThisThread(int64_t) {}
void Reset() {}

}  // namespace fault
