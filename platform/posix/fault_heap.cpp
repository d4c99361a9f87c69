// POSIX backend, test variant only (LUMO_FAULTS): heap requests that fail on demand. Programs
// that link this variant are linked with malloc and realloc wrapped (platform/CMakeLists.txt),
// so every direct request of the code above (the growable buffers among them) passes through
// here; requests made inside the C++ run time's shared library (operator new) do not. Arming is
// per thread: another thread of the test program never sees a failure it did not ask for.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/fault_injection.h"

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_realloc(void *block, size_t size);

namespace {

// Some thread has armed a failure: only then is the thread's own state looked at, so the
// requests made before the C library has set up thread-local storage never touch it.
std::atomic<int> threadsArmed{0};
// Requests still granted on this thread before every further one fails; -1 when not armed.
thread_local int allocationsAllowed = -1;
thread_local int64_t allocationsRefused = 0;

bool RefuseThisRequest() {
    if (threadsArmed.load(std::memory_order_relaxed) == 0 || allocationsAllowed < 0) return false;
    if (allocationsAllowed > 0) {
        allocationsAllowed -= 1;
        return false;
    }
    allocationsRefused += 1;
    return true;
}

}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
    return RefuseThisRequest() ? nullptr : __real_malloc(size);
}

extern "C" void *__wrap_realloc(void *block, size_t size) {
    return RefuseThisRequest() ? nullptr : __real_realloc(block, size);
}

namespace fault {

void FailAllocationsAfter(int allowed) {
    const bool wasArmed = allocationsAllowed >= 0;
    allocationsAllowed = allowed < 0 ? -1 : allowed;
    allocationsRefused = 0;
    const bool isArmed = allocationsAllowed >= 0;
    if (isArmed != wasArmed) threadsArmed.fetch_add(isArmed ? 1 : -1, std::memory_order_relaxed);
}

int64_t AllocationsRefused() { return allocationsRefused; }

}  // namespace fault
