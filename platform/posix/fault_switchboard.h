// POSIX backend: how the file services consult the test switchboard (platform/fault_injection.h).
// Each Take* call consumes one armed fault, if any; when nothing is armed they cost one relaxed
// atomic load.
#pragma once

#include <cstdint>

#include "platform/fault_injection.h"

namespace fault {

enum class Injected { None, Fail, Empty, Abort };

struct InjectedFault {
    Injected what;
    uint32_t error;  // for Fail and Abort
    Stage stage;     // for Fail; Abort always shows at completion
};

InjectedFault TakeReadFault();
InjectedFault TakeWriteFault();
bool TakeOpenFault();
bool SynchronousIoForced();

}  // namespace fault
