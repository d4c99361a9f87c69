// The tool's allocator settings (see heap_tuning.h).
#include "app/heap_tuning.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void TuneHeapForManyFiles() {
#if defined(__GLIBC__)
    // Every file takes and gives back the same few blocks of 40 to 140 KB (read-ahead slab,
    // write-behind slab, read queue). With its default 128 KB trim threshold glibc hands the top
    // of the heap back to the system after each file and faults it in again for the next: a brk
    // call that flushes the TLB of every CPU, and page faults, costing 10-15% of a whole run's
    // CPU time. Keeping up to 8 MB of free heap top avoids that; the heap still never exceeds
    // its peak.
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}
