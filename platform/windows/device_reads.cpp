// Windows backend: the system counts a thread's read requests, not what the device read for them.
#include "platform/device_reads.h"

int64_t ThreadDeviceReads() { return -1; }
