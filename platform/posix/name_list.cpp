// POSIX backend: a directory listing's names in blocks (name_list.h).
#include "platform/posix/name_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Add stores each name in the last 64 KiB block, with a type byte before it and a terminator after
// it, and records a 32-bit handle to it. Sort reorders only those handles, so the names themselves
// never move.
bool IsDotName(const char *name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

}  // namespace

bool NameList::Add(const char *name, unsigned char type) {
    const size_t length = std::strlen(name);
    const size_t need = length + 2;  // the type byte, the name, its terminator
    if (need > kBlockSize) return false;
    // usedInLast_ starts at kBlockSize, so the first name also opens a block.
    if (usedInLast_ + need > kBlockSize) {
        // A handle numbers blocks in 16 bits, so block 65535 is the last one.
        if (blocks_.size() >= 65536) return false;
        char *block = static_cast<char *>(std::malloc(kBlockSize));
        if (block == nullptr) return false;
        blocks_.emplace_back(block);
        usedInLast_ = 0;
    }
    char *at = blocks_.back().get() + usedInLast_;
    at[0] = (char)type;
    std::memcpy(at + 1, name, length + 1);
    // For example, offset 300 in block 1 gives the handle 0x1012C.
    handles_.push_back((uint32_t)((blocks_.size() - 1) << 16 | usedInLast_));
    usedInLast_ += need;
    return true;
}

void NameList::Sort() {
    std::sort(handles_.begin(), handles_.end(), [this](uint32_t a, uint32_t b) {
        const char *left = At(a) + 1;
        const char *right = At(b) + 1;
        const bool leftDots = IsDotName(left);
        const bool rightDots = IsDotName(right);
        // Dot names come before all others, and between themselves strcmp puts "." before "..".
        if (leftDots != rightDots) return leftDots;
        return std::strcmp(left, right) < 0;
    });
}
