// The floor under a run from scratch as `cat` sees it: every file read front to back with plain
// read() calls of one block size through the page cache, one file after another, nothing else.
// Warm, this is what copying the data out of the cache costs; cold, what the device and the
// kernel's own read-ahead deliver to a simple reader.
// Usage: cat_floor [--block BYTES (1048576)] <file or directory>...
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_files.h"

int main(int argc, char **argv) {
    size_t blockSize = 1 << 20;
    if (argc > 2 && std::strcmp(argv[1], "--block") == 0) {
        blockSize = static_cast<size_t>(std::atol(argv[2]));
        if (blockSize == 0) {
            std::fprintf(stderr, "cat_floor: --block takes a positive size\n");
            return 2;
        }
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    const std::vector<std::string> files = bench::CollectMp3Files(argc, argv);
    std::vector<char> block(blockSize);
    const auto start = std::chrono::steady_clock::now();
    int64_t bytes = 0;
    int failures = 0;
    for (const std::string &file : files) {
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ++failures;
            continue;
        }
        ssize_t got;
        while ((got = read(fd, block.data(), block.size())) > 0) bytes += got;
        if (got < 0) ++failures;
        close(fd);
    }
    const double seconds = bench::SecondsSince(start);
    std::printf("cat_floor (%zu-byte reads): %zu files, %lld bytes, %d failed, %.3f s\n", blockSize,
                files.size(), static_cast<long long>(bytes), failures, seconds);
    return failures == 0 ? 0 : 1;
}
