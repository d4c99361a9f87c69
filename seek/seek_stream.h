// One opened MP3 file as the seek library knows it: where its frames start (its index file, the
// arithmetic of a constant-bitrate file, or a scan in memory), its gapless figures, and the
// readers the plans use.
#pragma once

#include <cstdint>

#include "fileio/heap_buffer.h"
#include "mp3index/frame_header.h"
#include "platform/platform.h"
#include "seek/include/lumoseek.h"

class FileReader;

struct SeekStream {
    SeekStream();
    ~SeekStream();
    SeekStream(const SeekStream &) = delete;
    SeekStream &operator=(const SeekStream &) = delete;

    // Guards the readers: plans may be asked for from several threads at once.
    CRITICAL_SECTION lock;
    FileReader *mp3 = nullptr;
    FileReader *table = nullptr;  // the index file, positioned at will; null without one

    uint32_t firstWord = 0;  // header of the first frame: every listed frame must match it
    FrameHeader first{};
    bool tagFrame = false;  // frame 0 is a Xing/Info tag frame, never fed to a decoder
    int32_t frameCount = 0;
    uint32_t tagFrames = 0;
    int32_t samplesPerFrame = 0;
    int32_t startDelay = 0;
    int32_t endPadding = 0;
    int32_t endPaddingApplied = 0;
    int32_t framesFrom = LUMOSEEK_FRAMES_ARITHMETIC;  // where the frame offsets come from
    uint32_t cbrFirstOffset = 0;  // LUMOSEEK_FRAMES_ARITHMETIC
    int32_t cbrFrameLength = 0;
    HeapBuffer scannedOffsets{4096};  // LUMOSEEK_FRAMES_SCAN: every frame's offset, in memory
    int64_t mp3Size = 0;
};

// Opens the MP3 file and finds its frames; a lumoseek status.
int OpenSeekStream(const char *path, SeekStream *stream);

// Decoded samples from the start of frame 0 to the first sample of the stream, and to its end.
int64_t StreamStartRaw(const SeekStream &stream);
int64_t StreamEndRaw(const SeekStream &stream);

// Reads frame offsets [first, first + count) into `offsets`; false on a failed read.
bool ReadFrameOffsets(SeekStream &stream, int32_t first, int32_t count, uint32_t *offsets);
