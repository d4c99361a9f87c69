// POSIX backend: the thread's block input as the kernel counts it, which includes the blocks
// read on its behalf for file records and directories, and its direct reads.
#include "platform/device_reads.h"

#include <sys/resource.h>

#include "platform/posix/fault_switchboard.h"

int64_t ThreadDeviceReads() {
#ifdef RUSAGE_THREAD
    struct rusage usage;
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
    return (int64_t)usage.ru_inblock + fault::InjectedDeviceReads();
#else
    return -1;
#endif
}
