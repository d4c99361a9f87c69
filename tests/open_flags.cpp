#include "tests/open_flags.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <string>

#include "tests/scratch_dir.h"
#endif

namespace fs = std::filesystem;

#ifdef _WIN32
const int kOpenUnbuffered = 0;
const int kOpenWriteThrough = 0;
const int kOpenNonBlocking = 0;
int OpenFlagsOf(const fs::path &) { return -1; }
bool UnbufferedOpensWork(const fs::path &) { return false; }
bool CacheProbesWork(const fs::path &) { return false; }
bool CachedNow(const fs::path &, int64_t) { return false; }
bool DropFromCache(const fs::path &) { return false; }
#else
namespace {

int ListedFlagsOf(int fd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    for (std::string key; info >> key;) {
        if (key != "flags:") continue;
        std::string octal;
        info >> octal;
        return (int)std::stol(octal, nullptr, 8);
    }
    return -1;
}

// The bit an unbuffered open shows in the listing. The listing is the kernel's, and O_DIRECT is
// one of the flags whose value differs between architectures: under an emulator of another one
// (the ARM64 suite under QEMU user mode on x86-64) the kernel shows its own value, not ours.
int ListedUnbufferedFlag() {
    const fs::path probe = fs::temp_directory_path() / UniqueName("lumo_flags_");
    { std::ofstream(probe) << "x"; }
    int flag = O_DIRECT;
    const int plain = open(probe.c_str(), O_RDONLY);
    const int direct = open(probe.c_str(), O_RDONLY | O_DIRECT);
    if (plain >= 0 && direct >= 0) {
        const int difference = ListedFlagsOf(direct) & ~ListedFlagsOf(plain);
        if (difference != 0) flag = difference;
    }
    if (plain >= 0) close(plain);
    if (direct >= 0) close(direct);
    std::error_code ignored;
    fs::remove(probe, ignored);
    return flag;
}

}  // namespace

const int kOpenUnbuffered = ListedUnbufferedFlag();
const int kOpenWriteThrough = O_DSYNC;
const int kOpenNonBlocking = O_NONBLOCK;

int OpenFlagsOf(const fs::path &path) {
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    if (error) return -1;
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) != target || linkError) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string key; info >> key;) {
            if (key != "flags:") continue;
            std::string octal;
            info >> octal;
            return (int)std::stol(octal, nullptr, 8);
        }
    }
    return -1;
}

bool UnbufferedOpensWork(const fs::path &directory) {
    const fs::path probe = directory / "unbuffered.probe";
    { std::ofstream(probe) << "x"; }
    const int fd = open(probe.c_str(), O_RDONLY | O_DIRECT);
    if (fd >= 0) close(fd);
    std::error_code ignored;
    fs::remove(probe, ignored);
    return fd >= 0;
}

bool CacheProbesWork(const fs::path &file) {
#ifdef RWF_NOWAIT
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0) return false;
    char byte;
    struct iovec vector = {&byte, 1};
    const bool told = preadv2(fd, &vector, 1, 0, RWF_NOWAIT) >= 0 || errno == EAGAIN;
    close(fd);
    return told;
#else
    (void)file;
    return false;
#endif
}

bool CachedNow(const fs::path &file, int64_t offset) {
    // Asked of the page table's view of the cache (mincore), which starts no read: a read with
    // RWF_NOWAIT that misses may start the system's read-ahead, and the answer then changes.
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const long page = sysconf(_SC_PAGESIZE);
    const off_t start = (off_t)(offset - offset % page);
    void *view = mmap(nullptr, (size_t)page, PROT_READ, MAP_SHARED, fd, start);
    close(fd);
    if (view == MAP_FAILED) return false;
    unsigned char resident = 0;
    const bool cached = mincore(view, (size_t)page, &resident) == 0 && (resident & 1) != 0;
    munmap(view, (size_t)page);
    return cached;
}

bool DropFromCache(const fs::path &file) {
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0) return false;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    return !CachedNow(file);
}
#endif
