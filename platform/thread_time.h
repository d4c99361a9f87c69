// The processor time the calling thread has used, finely enough to time one call of a tenth of a
// millisecond. Not part of the Windows API. The POSIX backend reads the thread's CPU clock. The
// Windows backend says it cannot tell: its thread times advance in clock ticks of 15.6 ms.
#pragma once

#include <cstdint>

// Microseconds of processor time used by the calling thread so far; -1 when not known finely.
int64_t ThreadCpuMicroseconds();
