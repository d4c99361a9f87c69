// What it costs to open a file without its index file: the seek library then runs the tool's
// scan in memory at open. Per file, the medians of: open + one plan + close with the index file,
// the same with the index file moved aside (the scan at open), and libmpg123's first seek on a
// fresh handle (open, seek to the middle, one frame of samples), which a player pays without
// any index. The file cache is warm: the scan's figure is its cost above reading the file.
//
// usage: seek_open_bench [--rounds N] file.mp3 [...]   (each file indexed by lumoindex first)
#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "seek/include/lumoseek.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Median;

double Ms(Clock::duration d) { return bench::Milliseconds(d); }

// Median milliseconds of open + a plan in the middle + close; -1 when the open fails.
double OpenAndPlan(const char *path, int rounds, int *framesFrom) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point t0 = Clock::now();
        lumoseek_stream *stream = nullptr;
        if (lumoseek_open(path, &stream) != LUMOSEEK_OK) return -1;
        lumoseek_info info;
        lumoseek_get_info(stream, &info);
        lumoseek_plan plan;
        lumoseek_plan_at(stream, info.length / 2, &plan);
        lumoseek_close(stream);
        times.push_back(Ms(Clock::now() - t0));
        *framesFrom = info.frames_from;
    }
    return Median(times);
}

double Mpg123FirstSeek(const char *path, int rounds) {
    std::vector<double> times;
    unsigned char buffer[8192];
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point t0 = Clock::now();
        mpg123_handle *mh = mpg123_new(nullptr, nullptr);
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        if (mpg123_open(mh, path) == MPG123_OK) {
            const off_t length = mpg123_length(mh);
            mpg123_seek(mh, length > 0 ? length / 2 : 0, SEEK_SET);
            size_t done = 0;
            mpg123_read(mh, buffer, sizeof buffer, &done);
        }
        mpg123_delete(mh);
        times.push_back(Ms(Clock::now() - t0));
    }
    return Median(times);
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 20;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
        rounds = std::atoi(argv[2]);
        first = 3;
    }
    if (first >= argc || rounds < 1) {
        std::fprintf(stderr, "usage: %s [--rounds N] file.mp3 [...]\n", argv[0]);
        return 2;
    }
    mpg123_init();
    const char *sources[] = {"arithmetic", "index file", "scan"};
    std::printf("%-22s %7s  %-10s %9s %9s %8s %11s %7s\n", "file", "MB", "without", "index",
                "no index", "scan MB/s", "mpg123 seek", "ratio");
    std::vector<double> ratios;
    for (int i = first; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string index = path + ".lumoindex", aside = index + ".aside";
        const double mb = (double)std::filesystem::file_size(path) / 1e6;
        int fromIndex = -1, fromScan = -1;
        const double withIndex = OpenAndPlan(path.c_str(), rounds, &fromIndex);
        std::error_code ignored;
        std::filesystem::rename(index, aside, ignored);
        const double without = OpenAndPlan(path.c_str(), rounds, &fromScan);
        std::filesystem::rename(aside, index, ignored);
        const double seek = Mpg123FirstSeek(path.c_str(), rounds);
        const std::string name = std::filesystem::path(path).filename().string();
        std::printf("%-22s %7.2f  %-10s %7.3fms %7.3fms %8.0f %9.3fms %6.2fx\n", name.c_str(), mb,
                    fromScan >= 0 ? sources[fromScan] : "refused", withIndex, without,
                    fromScan == LUMOSEEK_FRAMES_SCAN ? mb / (without / 1000) : 0.0, seek,
                    without / seek);
        if (fromScan == LUMOSEEK_FRAMES_SCAN) ratios.push_back(without / seek);
    }
    std::printf("median over the scanned files: open without an index file %.2fx of "
                "libmpg123's first seek\n",
                Median(ratios));
    return 0;
}
