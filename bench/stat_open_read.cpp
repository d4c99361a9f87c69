// The floor under an up-to-date run: for each MP3 file a stat of it, an open of its index file
// ("<file>.lumoindex"), a read of its 16-byte header and a close; nothing more. With --threads N
// the files are shared out among N threads (each takes the next file not yet taken), which is
// what a cold disk or a file server needs to keep busy.
// Usage: stat_open_read [--threads N (1)] <file or directory>...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_files.h"

namespace {

struct Tally {
    std::atomic<size_t> next{0};
    std::atomic<int> missing{0};
    std::atomic<int64_t> bytes{0};
};

void CheckFiles(const std::vector<std::string> &files, Tally *tally) {
    for (size_t i; (i = tally->next.fetch_add(1)) < files.size();) {
        struct stat st;
        if (stat(files[i].c_str(), &st) != 0) {
            ++tally->missing;
            continue;
        }
        const std::string indexPath = files[i] + ".lumoindex";
        const int fd = open(indexPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ++tally->missing;
            continue;
        }
        unsigned char header[16];
        const ssize_t n = read(fd, header, sizeof header);
        if (n > 0) tally->bytes += n;
        close(fd);
    }
}

}  // namespace

int main(int argc, char **argv) {
    int threads = 1;
    if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
        threads = std::atoi(argv[2]);
        if (threads < 1) {
            std::fprintf(stderr, "stat_open_read: --threads takes a positive count\n");
            return 2;
        }
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    const std::vector<std::string> files = bench::CollectMp3Files(argc, argv);
    const auto start = std::chrono::steady_clock::now();
    Tally tally;
    if (threads == 1) {
        CheckFiles(files, &tally);
    } else {
        std::vector<std::thread> pool;
        for (int i = 0; i < threads; ++i) pool.emplace_back(CheckFiles, std::cref(files), &tally);
        for (std::thread &t : pool) t.join();
    }
    const double seconds = bench::SecondsSince(start);
    std::printf("stat_open_read (%d threads): %zu files, %d without index file, %lld bytes, %.4f s\n",
                threads, files.size(), tally.missing.load(),
                static_cast<long long>(tally.bytes.load()), seconds);
    return 0;
}
