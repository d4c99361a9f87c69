// POSIX backend: the names of one directory listing, kept compactly for sorting and handing out.
// A folder of 100,000 entries costs the bytes of its names, one type byte and a 4-byte handle
// each: the names lie one after another in 64 KiB blocks, and no entry has an allocation of its
// own (a string per entry cost three times as much).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

class NameList {
public:
    // False when the name cannot be kept (no memory, or the list is full at 4 GiB of names).
    bool Add(const char *name, unsigned char type);
    // "." and ".." first, as NTFS lists them, then byte order.
    void Sort();
    size_t Count() const { return handles_.size(); }
    const char *Name(size_t i) const { return At(handles_[i]) + 1; }
    // readdir's d_type for the entry; DT_UNKNOWN when the file system does not say.
    unsigned char Type(size_t i) const { return (unsigned char)At(handles_[i])[0]; }

private:
    static constexpr size_t kBlockSize = 65536;
    const char *At(uint32_t handle) const {
        return blocks_[handle >> 16].get() + (handle & 0xFFFF);
    }

    struct FreeBlock {
        void operator()(char *block) const { std::free(block); }
    };
    // malloc'd, like every other allocation of this layer that a test may make fail.
    std::vector<std::unique_ptr<char, FreeBlock>> blocks_;
    size_t usedInLast_ = kBlockSize;  // bytes taken in the last block (full: none yet)
    // Block number in the high half, offset in the low half. A deque grows without copying
    // itself, so its peak stays at its size.
    std::deque<uint32_t> handles_;
};
