// The reader's overlapped read-ahead against the plain io_uring loop underneath it. One large
// file (made here, on the disk that holds the directory, and removed afterwards) is read in
// alternating rounds:
//   reader: FileReader in mode 1, 8192-byte blocks, 4 blocks, 32768-byte Reads, as the tool
//           scans an MP3 file;
//   plain:  O_DIRECT, 8192-byte reads at aligned offsets, 4 in flight through io_uring, the
//           data left where it landed.
// Usage: reader_bench [directory (default: the system temp directory)] [MiB (512)] [rounds (5)]
//                     [cached]
// With "cached" both loops go through the page cache (reader mode 2, plain without O_DIRECT):
// then the disk drops out and what is left is the cost of our own code per read.
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio/file_reader.h"

namespace {

constexpr int kBlockSize = 8192;
constexpr int kBlockCount = 4;
constexpr int kChunk = 32768;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool MakeFile(const std::string &path, int64_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<uint8_t> chunk(1 << 20);
    uint32_t x = 12345;
    for (int64_t done = 0; done < size; done += (int64_t)chunk.size()) {
        for (uint8_t &b : chunk) b = (uint8_t)((x = x * 1664525u + 1013904223u) >> 24);
        if (write(fd, chunk.data(), chunk.size()) != (ssize_t)chunk.size()) {
            close(fd);
            return false;
        }
    }
    fsync(fd);
    close(fd);
    return true;
}

// Bytes read, and a checksum so that neither loop can skip looking at the data.
struct Result {
    int64_t bytes = 0;
    uint64_t sum = 0;
};

bool Cached = false;

Result ReadThroughReader(const std::string &path) {
    Result result;
    const ReadMode mode = Cached ? ReadMode::ReadAhead : ReadMode::ReadAheadUnbuffered;
    FileReader reader(path.c_str(), mode, kBlockSize, kBlockCount, kNoMemoryHold);
    if (!reader.IsOpen()) return result;
    static uint8_t chunk[kChunk];
    for (;;) {
        const int32_t got = reader.Read(chunk, kChunk);
        if (got <= 0) break;
        result.bytes += got;
        result.sum += chunk[0] + chunk[got - 1];
    }
    return result;
}

Result ReadPlain(io_uring *ring, const std::string &path, uint8_t *slab) {
    Result result;
    int fd = open(path.c_str(), O_RDONLY | (Cached ? 0 : O_DIRECT) | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return result;
    struct stat st;
    fstat(fd, &st);
    const int64_t size = st.st_size;
    int64_t next = 0;
    int inFlight = 0;
    int freeSlots[kBlockCount];
    int freeCount = 0;
    for (int i = 0; i < kBlockCount; ++i) freeSlots[freeCount++] = i;
    for (;;) {
        while (freeCount > 0 && next < size) {
            const int slot = freeSlots[--freeCount];
            io_uring_sqe *sqe = io_uring_get_sqe(ring);
            io_uring_prep_read(sqe, fd, slab + slot * kBlockSize, kBlockSize, (uint64_t)next);
            io_uring_sqe_set_data64(sqe, (uint64_t)slot);
            next += kBlockSize;
            ++inFlight;
            io_uring_submit(ring);
        }
        if (inFlight == 0) break;
        io_uring_cqe *cqe = nullptr;
        if (io_uring_wait_cqe(ring, &cqe) != 0) break;
        const int slot = (int)io_uring_cqe_get_data64(cqe);
        if (cqe->res > 0) {
            result.bytes += cqe->res;
            result.sum += slab[slot * kBlockSize] + slab[slot * kBlockSize + cqe->res - 1];
        }
        freeSlots[freeCount++] = slot;
        io_uring_cqe_seen(ring, cqe);
        --inFlight;
    }
    close(fd);
    return result;
}

}  // namespace

int main(int argc, char **argv) {
    const std::filesystem::path dir =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const int64_t mib = argc > 2 ? std::atoll(argv[2]) : 512;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
    Cached = argc > 4 && std::strcmp(argv[4], "cached") == 0;
    const int64_t size = mib << 20;
    const std::string path = (dir / ("reader_bench_" + std::to_string(getpid()) + ".bin")).string();

    if (!MakeFile(path, size)) {
        std::fprintf(stderr, "reader_bench: cannot write %s\n", path.c_str());
        return 2;
    }
    io_uring ring;
    int error = io_uring_queue_init(kBlockCount * 2, &ring, 0);
    if (error != 0) {
        std::fprintf(stderr, "reader_bench: io_uring_queue_init: %s\n", std::strerror(-error));
        unlink(path.c_str());
        return 2;
    }
    void *slab = nullptr;
    if (posix_memalign(&slab, kBlockSize, kBlockSize * kBlockCount) != 0) return 2;

    std::printf("reader_bench: %s, %lld MiB, %d rounds%s\n", path.c_str(), (long long)mib, rounds,
                Cached ? ", through the page cache" : "");
    double readerSeconds = 0, plainSeconds = 0;
    std::vector<double> ratios;
    int status = 0;
    for (int round = 0; round < rounds; ++round) {
        // Which loop goes first alternates, so that a drift of the disk favours neither.
        double r = 0, p = 0;
        Result viaReader, plain;
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = std::chrono::steady_clock::now();
            if ((turn == 0) == (round % 2 == 0)) {
                viaReader = ReadThroughReader(path);
                r = Seconds(start);
            } else {
                plain = ReadPlain(&ring, path, (uint8_t *)slab);
                p = Seconds(start);
            }
        }
        readerSeconds += r;
        plainSeconds += p;
        ratios.push_back(p / r);
        std::printf("round %d: reader %.1f MB/s, plain %.1f MB/s, reader/plain %.3f\n", round + 1,
                    size / r / 1e6, size / p / 1e6, p / r);
        if (viaReader.bytes != size || plain.bytes != size) {
            std::fprintf(stderr, "reader_bench: short read (reader %lld, plain %lld bytes)\n",
                         (long long)viaReader.bytes, (long long)plain.bytes);
            status = 1;
        }
    }
    std::sort(ratios.begin(), ratios.end());
    const double readerRate = size * (double)rounds / readerSeconds / 1e6;
    const double plainRate = size * (double)rounds / plainSeconds / 1e6;
    std::printf("total: reader %.1f MB/s, plain %.1f MB/s, reader/plain %.3f (median of rounds %.3f)\n",
                readerRate, plainRate, readerRate / plainRate, ratios[ratios.size() / 2]);
    free(slab);
    io_uring_queue_exit(&ring);
    unlink(path.c_str());
    return status;
}
