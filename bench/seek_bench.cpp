// Seeking plus one second of decoding at random positions: through the seek library's plan,
// against libmpg123 seeking on its own (a fresh handle that has not scanned the file, and a
// handle after mpg123_scan), with the decoding alone as the yardstick. Also counts how many
// seeks give exactly the samples of a whole decode, and times opening a file's index plus making
// one plan.
//
// usage: seek_bench [--positions N] file.mp3 [...]   (each file indexed by lumoindex first)
#include <fcntl.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "seek/include/lumoseek.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Median;

double Ms(Clock::duration d) { return bench::Milliseconds(d); }

mpg123_handle *NewHandle(bool raw) {
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    if (raw) {
        mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME, 0.0);
    }
    mpg123_format_none(mh);
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
        mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    return mh;
}

// Reads decoded samples (interleaved) from an opened handle until `wanted` frames of samples.
void ReadSamples(mpg123_handle *mh, size_t wanted, int channels, std::vector<int16_t> *out) {
    unsigned char buffer[32768];
    while (out->size() < wanted * channels) {
        size_t done = 0;
        const int rc = mpg123_read(mh, buffer, sizeof buffer, &done);
        const int16_t *s = reinterpret_cast<const int16_t *>(buffer);
        out->insert(out->end(), s, s + done / 2);
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
    }
}

// Feeds the file from `offset` through a feed handle, reading it as a player would, until
// `wanted` samples per channel are decoded.
void FeedDecode(int fd, uint64_t offset, size_t wanted, int channels, std::vector<int16_t> *out) {
    mpg123_handle *mh = NewHandle(false);
    mpg123_open_feed(mh);
    unsigned char in[16384], buffer[32768];
    while (out->size() < wanted * channels) {
        size_t done = 0;
        const int rc = mpg123_read(mh, buffer, sizeof buffer, &done);
        const int16_t *s = reinterpret_cast<const int16_t *>(buffer);
        out->insert(out->end(), s, s + done / 2);
        if (rc == MPG123_NEED_MORE) {
            const ssize_t n = pread(fd, in, sizeof in, (off_t)offset);
            if (n <= 0) break;
            offset += (uint64_t)n;
            mpg123_feed(mh, in, (size_t)n);
        } else if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
            break;
        }
    }
    mpg123_delete(mh);
}

std::vector<int16_t> WholeDecode(const char *path, bool raw) {
    mpg123_handle *mh = NewHandle(raw);
    std::vector<int16_t> out;
    if (mpg123_open(mh, path) == MPG123_OK) ReadSamples(mh, SIZE_MAX / 4, 1, &out);
    mpg123_delete(mh);
    return out;
}

// 0 bit-identical, 1 within one 16-bit step, 2 further off (or short).
int Compare(const std::vector<int16_t> &got, size_t from, const std::vector<int16_t> &whole,
            size_t at, size_t count) {
    if (got.size() < from + count || whole.size() < at + count) return 2;
    int worst = 0;
    for (size_t i = 0; i < count; ++i) {
        const int d = std::abs(got[from + i] - whole[at + i]);
        if (d > 1) return 2;
        worst = std::max(worst, d);
    }
    return worst;
}

struct Exactness {
    int exact = 0;
    int withinOne = 0;
};

void Count(int result, Exactness *e) {
    e->exact += result == 0;
    e->withinOne += result <= 1;
}

struct FileResult {
    std::string name;
    int positions = 0;
    double alone = 0, plan = 0, fresh = 0, scanned = 0, openPlanUs = 0;
    Exactness plan_, fresh_, scanned_;
};

bool BenchFile(const char *path, int positionCount, FileResult *r) {
    lumoseek_stream *stream = nullptr;
    if (lumoseek_open(path, &stream) != LUMOSEEK_OK) {
        std::fprintf(stderr, "seek_bench: %s: not indexed\n", path);
        return false;
    }
    lumoseek_info info;
    lumoseek_get_info(stream, &info);
    const int ch = (int)info.channels;
    const size_t second = info.sample_rate;
    if (info.length <= 2 * second) return false;
    const std::vector<int16_t> raw = WholeDecode(path, true);
    const std::vector<int16_t> gapless = WholeDecode(path, false);
    const int fd = open(path, O_RDONLY);

    std::mt19937 random(7);
    std::uniform_int_distribution<uint64_t> any(0, info.length - second - 1);
    std::vector<double> alone, plan, fresh, scanned, openPlan;
    mpg123_handle *scan = NewHandle(false);
    mpg123_open(scan, path);
    mpg123_scan(scan);
    for (int i = 0; i < positionCount; ++i) {
        const uint64_t sample = any(random);
        std::vector<int16_t> out;

        // The decoding alone: one second from a frame start, with a fresh decoder, fed from
        // the file (the plan's start frame, so both read the same part of the file).
        lumoseek_plan p;
        lumoseek_plan_at(stream, sample, &p);
        Clock::time_point t0 = Clock::now();
        FeedDecode(fd, p.byte_offset, second, ch, &out);
        alone.push_back(Ms(Clock::now() - t0));

        // Opening the file's index and making one plan, as when a player loads a track.
        t0 = Clock::now();
        lumoseek_stream *s = nullptr;
        lumoseek_open(path, &s);
        lumoseek_plan q;
        lumoseek_plan_at(s, sample, &q);
        lumoseek_close(s);
        openPlan.push_back(Ms(Clock::now() - t0) * 1000);

        // A seek through the plan of the loaded track: plan, pre-roll and one second.
        out.clear();
        t0 = Clock::now();
        lumoseek_plan_at(stream, sample, &q);
        FeedDecode(fd, q.byte_offset, q.discard + second, ch, &out);
        plan.push_back(Ms(Clock::now() - t0));
        Count(Compare(out, q.discard * ch, raw, (sample + info.start_delay) * ch, second * ch),
              &r->plan_);

        // libmpg123 on its own, a fresh handle: it must find the frame by itself.
        out.clear();
        t0 = Clock::now();
        mpg123_handle *mh = NewHandle(false);
        mpg123_open(mh, path);
        mpg123_seek(mh, (off_t)sample, SEEK_SET);
        ReadSamples(mh, second, ch, &out);
        mpg123_delete(mh);
        fresh.push_back(Ms(Clock::now() - t0));
        Count(Compare(out, 0, gapless, sample * ch, second * ch), &r->fresh_);

        // libmpg123 after mpg123_scan: its frame index is complete.
        out.clear();
        t0 = Clock::now();
        mpg123_seek(scan, (off_t)sample, SEEK_SET);
        ReadSamples(scan, second, ch, &out);
        scanned.push_back(Ms(Clock::now() - t0));
        Count(Compare(out, 0, gapless, sample * ch, second * ch), &r->scanned_);
    }
    mpg123_delete(scan);
    close(fd);
    lumoseek_close(stream);
    r->positions = positionCount;
    r->alone = Median(alone);
    r->plan = Median(plan);
    r->fresh = Median(fresh);
    r->scanned = Median(scanned);
    r->openPlanUs = Median(openPlan);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int positions = 100;
    int first = 1;
    if (argc > 2 && !std::strcmp(argv[1], "--positions")) {
        positions = std::atoi(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--positions N] file.mp3 [...]\n", argv[0]);
        return 2;
    }
#if MPG123_API_VERSION < 46
    mpg123_init();
#endif
    std::printf("seek + 1 s of decoding, median time / median of the decoding alone; exact: "
                "bit-identical (within 1 LSB) seeks\n");
    std::printf("%-22s %5s %8s %7s %7s %7s %9s  %-9s %-9s %-9s\n", "file", "seeks", "alone",
                "plan", "fresh", "scanned", "open+plan", "exact", "fresh", "scanned");
    std::vector<double> planRatios, freshRatios, scanRatios, openPlan;
    for (int i = first; i < argc; ++i) {
        FileResult r;
        if (!BenchFile(argv[i], positions, &r)) continue;
        const char *name = std::strrchr(argv[i], '/');
        name = name ? name + 1 : argv[i];
        std::printf("%-22s %5d %6.2fms %6.2fx %6.2fx %6.2fx %7.0fus  %3d (%3d) %3d (%3d) %3d (%3d)\n",
                    name, r.positions, r.alone, r.plan / r.alone, r.fresh / r.alone,
                    r.scanned / r.alone, r.openPlanUs, r.plan_.exact, r.plan_.withinOne,
                    r.fresh_.exact, r.fresh_.withinOne, r.scanned_.exact, r.scanned_.withinOne);
        planRatios.push_back(r.plan / r.alone);
        freshRatios.push_back(r.fresh / r.alone);
        scanRatios.push_back(r.scanned / r.alone);
        openPlan.push_back(r.openPlanUs);
    }
    std::printf("median over files: plan %.2fx, libmpg123 fresh %.2fx, after scan %.2fx of the "
                "decoding alone; open index + plan %.0f us\n",
                Median(planRatios), Median(freshRatios), Median(scanRatios), Median(openPlan));
    return 0;
}
