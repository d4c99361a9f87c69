// The floor under the tool: every file read from start to end with O_DIRECT, reads of one block
// size at aligned offsets, 4 reads in flight through io_uring, and nothing else (no parsing, no
// index). With 1 MiB reads this is what the disk delivers; with 8192-byte reads it is the cost of
// the reader's original pattern alone.
// Usage: read_floor [--block BYTES (8192; a multiple of 8192)] <file or directory>...
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_files.h"

namespace {

constexpr int kAlign = 8192;
constexpr int kInFlight = 4;
int BlockSize = 8192;

// Reads one file through the ring; returns the bytes read, or -1 when the file does not open.
int64_t ReadWholeFile(io_uring *ring, const char *path, uint8_t *slab) {
    int fd = open(path, O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL) fd = open(path, O_RDONLY | O_CLOEXEC);  // tmpfs and the like
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    const int64_t size = st.st_size;
    int64_t nextOffset = 0;
    int64_t total = 0;
    int inFlight = 0;
    bool failed = false;
    int freeSlots[kInFlight];
    int freeCount = 0;
    for (int i = 0; i < kInFlight; ++i) freeSlots[freeCount++] = i;
    for (;;) {
        while (!failed && freeCount > 0 && nextOffset < size) {
            const int slot = freeSlots[--freeCount];
            io_uring_sqe *sqe = io_uring_get_sqe(ring);
            io_uring_prep_read(sqe, fd, slab + (size_t)slot * BlockSize, BlockSize,
                               static_cast<uint64_t>(nextOffset));
            io_uring_sqe_set_data64(sqe, static_cast<uint64_t>(slot));
            nextOffset += BlockSize;
            ++inFlight;
            io_uring_submit(ring);
        }
        if (inFlight == 0) break;
        io_uring_cqe *cqe = nullptr;
        if (io_uring_wait_cqe(ring, &cqe) != 0) {
            std::fprintf(stderr, "read_floor: io_uring wait failed\n");
            std::exit(2);
        }
        if (cqe->res > 0) {
            total += cqe->res;
        } else if (cqe->res < 0) {
            failed = true;
        }
        freeSlots[freeCount++] = static_cast<int>(io_uring_cqe_get_data64(cqe));
        io_uring_cqe_seen(ring, cqe);
        --inFlight;
    }
    close(fd);
    return failed ? -1 : total;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 2 && std::strcmp(argv[1], "--block") == 0) {
        BlockSize = std::atoi(argv[2]);
        if (BlockSize <= 0 || BlockSize % kAlign != 0) {
            std::fprintf(stderr, "read_floor: --block takes a multiple of %d\n", kAlign);
            return 2;
        }
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    const std::vector<std::string> files = bench::CollectMp3Files(argc, argv);
    io_uring ring;
    int error = io_uring_queue_init(kInFlight * 2, &ring, 0);
    if (error != 0) {
        std::fprintf(stderr, "read_floor: io_uring_queue_init: %s\n", std::strerror(-error));
        return 2;
    }
    void *slab = nullptr;
    if (posix_memalign(&slab, kAlign, (size_t)BlockSize * kInFlight) != 0) return 2;

    const auto start = std::chrono::steady_clock::now();
    int64_t bytes = 0;
    int failures = 0;
    for (const std::string &file : files) {
        const int64_t n = ReadWholeFile(&ring, file.c_str(), static_cast<uint8_t *>(slab));
        if (n < 0) ++failures; else bytes += n;
    }
    const double seconds = bench::SecondsSince(start);
    std::printf("read_floor (%d-byte reads): %zu files, %lld bytes, %d failed, %.3f s, %.1f MB/s\n",
                BlockSize, files.size(), static_cast<long long>(bytes), failures, seconds,
                bytes / seconds / 1e6);
    free(slab);
    io_uring_queue_exit(&ring);
    return failures == 0 ? 0 : 1;
}
