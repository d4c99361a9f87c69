// The Windows build has no fault switchboard. Tests name its calls on every platform and skip
// themselves where it is missing; these stand-ins only satisfy the linker, and a test that
// reaches one without skipping fails.
#ifdef _WIN32
#include <gtest/gtest.h>

#include "platform/fault_injection.h"

namespace fault {

namespace {
void Unavailable(const char *call) {
    ADD_FAILURE() << call << ": no fault injection in the Windows build; the test must skip";
}
}  // namespace

void FailReads(int, uint32_t, Stage) { Unavailable("FailReads"); }
void EmptyReads(int) { Unavailable("EmptyReads"); }
void FailWrites(int, uint32_t, Stage) { Unavailable("FailWrites"); }
void AbortNextWrite() { Unavailable("AbortNextWrite"); }
void SharingViolationOnNextOpen() { Unavailable("SharingViolationOnNextOpen"); }
void ForceSynchronousIo(bool) { Unavailable("ForceSynchronousIo"); }
void Reset() {}

}  // namespace fault
#endif
