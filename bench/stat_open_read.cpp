// The floor under an up-to-date run: for each MP3 file only a stat of it, an open of its index
// file ("<file>.lumoindex"), a read of the 16-byte header and of the 8-byte trailer, and a close.
// Usage: stat_open_read <file or directory>...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "bench/bench_files.h"

int main(int argc, char **argv) {
    const std::vector<std::string> files = bench::CollectMp3Files(argc, argv);
    const auto start = std::chrono::steady_clock::now();
    int missing = 0;
    int64_t bytes = 0;
    for (const std::string &file : files) {
        struct stat st;
        if (stat(file.c_str(), &st) != 0) {
            ++missing;
            continue;
        }
        const std::string indexPath = file + ".lumoindex";
        int fd = open(indexPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ++missing;
            continue;
        }
        unsigned char header[16];
        unsigned char trailer[8];
        struct stat indexStat;
        ssize_t n = pread(fd, header, sizeof header, 0);
        if (n > 0) bytes += n;
        if (fstat(fd, &indexStat) == 0 && indexStat.st_size >= 24) {
            n = pread(fd, trailer, sizeof trailer, indexStat.st_size - 8);
            if (n > 0) bytes += n;
        }
        close(fd);
    }
    const double seconds = bench::SecondsSince(start);
    std::printf("stat_open_read: %zu files, %d without index file, %lld bytes, %.4f s\n",
                files.size(), missing, static_cast<long long>(bytes), seconds);
    return 0;
}
