#include "tests/open_flags.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32
const int kOpenUnbuffered = 0;
const int kOpenWriteThrough = 0;
const int kOpenNonBlocking = 0;
int OpenFlagsOf(const fs::path &) { return -1; }
bool UnbufferedOpensWork(const fs::path &) { return false; }
#else
const int kOpenUnbuffered = O_DIRECT;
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
#endif
