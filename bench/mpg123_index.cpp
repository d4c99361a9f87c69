// The reference decoder's cost for the same job: libmpg123 opens each file, scans it to the end
// (mpg123_scan) and keeps a full frame index, one entry per frame (negative MPG123_INDEX_SIZE:
// the index grows instead of thinning out). Usage: mpg123_index <file or directory>...
#include <mpg123.h>

#include <cstdint>
#include <cstdio>

#include "bench/bench_files.h"

int main(int argc, char **argv) {
    const std::vector<std::string> files = bench::CollectMp3Files(argc, argv);
    const auto start = std::chrono::steady_clock::now();
    mpg123_init();  // a no-op in current libmpg123, needed by older ones
    int failures = 0;
    int64_t entries = 0;
    int64_t frames = 0;
    for (const std::string &file : files) {
        int error = MPG123_OK;
        mpg123_handle *handle = mpg123_new(nullptr, &error);
        if (handle == nullptr) {
            std::fprintf(stderr, "mpg123_index: mpg123_new: %s\n", mpg123_plain_strerror(error));
            return 2;
        }
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        mpg123_param(handle, MPG123_INDEX_SIZE, -1000, 0.0);
        off_t *offsets = nullptr;
        off_t step = 0;
        size_t fill = 0;
        if (mpg123_open(handle, file.c_str()) != MPG123_OK || mpg123_scan(handle) != MPG123_OK ||
            mpg123_index(handle, &offsets, &step, &fill) != MPG123_OK || step != 1) {
            ++failures;
        } else {
            entries += static_cast<int64_t>(fill);
            const off_t length = mpg123_framelength(handle);
            if (length > 0) frames += length;
        }
        mpg123_close(handle);
        mpg123_delete(handle);
    }
    const double seconds = bench::SecondsSince(start);
    std::printf("mpg123_index: %zu files, %lld index entries, %lld frames, %d failed, %.3f s\n",
                files.size(), static_cast<long long>(entries), static_cast<long long>(frames),
                failures, seconds);
    return failures == 0 ? 0 : 1;
}
