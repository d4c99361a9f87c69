// Chooses the read-ahead geometry of the per-file reader: the tool's own scan (overlapped
// unbuffered reader, ScanStream with its offsets kept in memory, no index file written) over every
// MP3 file, once per candidate geometry, in rounds whose order rotates so that a change of load
// on a shared machine hits every candidate alike. Prints, per geometry, the median wall and CPU
// time of a pass and its ratio to the first geometry named (medians of the per-round ratios).
// Usage: scan_geometry <rounds> <directory> <blockSize>x<blockCount>...
//   e.g. scan_geometry 7 build/bench_library 8192x4 65536x4 262144x4 1048576x2
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "fileio/file_reader.h"
#include "mp3index/seek_index.h"
#include "mp3index/stream_scan.h"

namespace {

struct Geometry {
    int32_t blockSize, blockCount;
    std::vector<double> wall, cpu, ratio;
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[(v.size() - 1) / 2];
}

// One pass over every file; returns the frames found, so that no candidate can skip work.
int64_t ScanAll(const std::vector<std::string> &files, const Geometry &g) {
    int64_t frames = 0;
    for (const std::string &file : files) {
        FileReader reader(file.c_str(), ReadMode::ReadAheadUnbuffered, g.blockSize, g.blockCount,
                          kNoMemoryHold);
        if (!reader.IsOpen()) continue;
        SeekIndex index(file.c_str());
        ScanStream(&index, &reader, false);
        frames += index.frameCount;
        DestroyIndexContents(&index);
    }
    return frames;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s rounds directory blockSizexblockCount...\n", argv[0]);
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    char *files[] = {argv[0], argv[2]};
    const std::vector<std::string> list = bench::CollectMp3Files(2, files);
    std::vector<Geometry> geometries;
    for (int i = 3; i < argc; ++i) {
        Geometry g{};
        if (std::sscanf(argv[i], "%dx%d", &g.blockSize, &g.blockCount) != 2 || g.blockSize <= 0 ||
            g.blockSize % 8192 != 0 || g.blockCount <= 0) {
            std::fprintf(stderr, "scan_geometry: '%s' is not BLOCKSIZExCOUNT (multiple of 8192)\n",
                         argv[i]);
            return 2;
        }
        geometries.push_back(g);
    }

    int64_t expectedFrames = -1;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> wall(geometries.size());
        for (size_t k = 0; k < geometries.size(); ++k) {
            const size_t i = (k + (size_t)round) % geometries.size();
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = CpuSeconds();
            const int64_t frames = ScanAll(list, geometries[i]);
            wall[i] = bench::SecondsSince(start);
            geometries[i].wall.push_back(wall[i]);
            geometries[i].cpu.push_back(CpuSeconds() - cpuStart);
            if (expectedFrames < 0) expectedFrames = frames;
            if (frames != expectedFrames) {
                std::fprintf(stderr, "scan_geometry: %dx%d found %lld frames, not %lld\n",
                             geometries[i].blockSize, geometries[i].blockCount, (long long)frames,
                             (long long)expectedFrames);
                return 1;
            }
        }
        for (size_t i = 0; i < geometries.size(); ++i) {
            geometries[i].ratio.push_back(wall[i] / wall[0]);
        }
    }
    std::printf("scan_geometry: %zu files, %lld frames, %d rounds; medians\n", list.size(),
                (long long)expectedFrames, rounds);
    for (const Geometry &g : geometries) {
        std::printf("  %8d x %-3d (%5d KiB)  %.4f s wall  %.4f s CPU  %.2fx the first\n",
                    g.blockSize, g.blockCount, g.blockSize / 1024 * g.blockCount, Median(g.wall),
                    Median(g.cpu), Median(g.ratio));
    }
    return 0;
}
