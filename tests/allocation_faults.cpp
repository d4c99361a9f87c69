// The test program's global operator new and delete (see allocation_faults.h).
#include "tests/allocation_faults.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace allocation_faults {
namespace {

std::atomic<int> failuresLeft{0};  // < 0: no limit
std::thread::id armingThread;

bool TakeFailure() {
    int left = failuresLeft.load(std::memory_order_relaxed);
    if (left == 0 || std::this_thread::get_id() == armingThread) return false;
    while (left != 0) {
        if (left < 0) return true;
        if (failuresLeft.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

}  // namespace

void FailOffThisThread(int count) {
    armingThread = std::this_thread::get_id();
    failuresLeft.store(count);
}

void Disarm() { failuresLeft.store(0); }

}  // namespace allocation_faults

void *operator new(std::size_t size) {
    if (allocation_faults::TakeFailure()) throw std::bad_alloc();
    void *block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *block) noexcept { std::free(block); }
void operator delete[](void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t) noexcept { std::free(block); }

// The non-throwing forms too: left to the run time (or a sanitizer's), their blocks would reach
// the delete above from another allocator.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    if (allocation_faults::TakeFailure()) return nullptr;
    return std::malloc(size != 0 ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void *block, const std::nothrow_t &) noexcept { std::free(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { std::free(block); }
