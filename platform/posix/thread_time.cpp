/*
 * Reads the calling thread's CPU clock as whole microseconds, or -1 on failure.
 */
#include "platform/thread_time.h"

#include <time.h>

int64_t ThreadCpuMicroseconds() {
    struct timespec now;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return -1;
    return (int64_t)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}
