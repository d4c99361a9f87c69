// Windows backend: GetThreadTimes advances in clock ticks (15.6 ms), far coarser than a check.
#include "platform/thread_time.h"

int64_t ThreadCpuMicroseconds() { return -1; }
