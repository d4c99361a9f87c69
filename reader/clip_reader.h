// One open MP3 file read as decoded audio: the seek library's plan says where the decoder
// starts and how much of its output to drop; reads that follow on keep decoding.
#pragma once

#include <cstdint>

#include "reader/include/lumoseek_reader.h"
#include "reader/mpg123_decoder.h"

class FileReader;

// How a plan is made: lumoseek_plan_at, or in the proof a plan with less pre-roll, to show that
// the comparison can fail.
using PlanMaker = int (*)(lumoseek_stream *stream, uint64_t sample, lumoseek_plan *plan);

class ClipReader {
public:
    ClipReader() = default;
    ~ClipReader();
    ClipReader(const ClipReader &) = delete;
    ClipReader &operator=(const ClipReader &) = delete;

    // A lumoseek status.
    int Open(const char *path);
    const lumoseek_info &Info() const { return info_; }
    // As lumoseek_reader_read.
    int Read(uint64_t first, uint64_t count, int format, void *out, uint64_t *got);

    PlanMaker makePlan = lumoseek_plan_at;
    // Plans the decoder was started from so far (a read that follows on makes none).
    uint32_t Restarts() const { return restarts_; }

private:
    int Restart(const lumoseek_plan &plan, uint64_t first, int format);
    // Makes the next decoded frame the pending one; a status.
    int DecodeFrame();

    lumoseek_stream *stream_ = nullptr;
    lumoseek_info info_{};
    FileReader *file_ = nullptr;
    Mpg123Decoder decoder_;
    uint8_t *input_ = nullptr;

    bool active_ = false;  // the decoder's state continues the stream at next_
    int format_ = 0;
    uint64_t next_ = 0;        // the gapless sample that the next delivered one is
    uint64_t drop_ = 0;        // decoded samples to drop before it
    uint64_t nextFrame_ = 0;   // the listed frame the decoder gives next
    const uint8_t *pending_ = nullptr;  // the rest of the last decoded frame
    size_t pendingBytes_ = 0;
    uint32_t restarts_ = 0;
};
