// The C interface of the seek library.
#include "seek/include/lumoseek.h"

#include <new>

#include "seek/seek_plan.h"
#include "seek/stream_handle.h"

extern "C" {

int lumoseek_open(const char *utf8_path, lumoseek_stream **stream) {
    if (!stream) return LUMOSEEK_ERR_ARGUMENT;
    *stream = nullptr;
    if (!utf8_path) return LUMOSEEK_ERR_ARGUMENT;
    lumoseek_stream *opened = new (std::nothrow) lumoseek_stream;
    // The seek header has no memory status, so a failed allocation reports LUMOSEEK_ERR_OPEN.
    if (!opened) return LUMOSEEK_ERR_OPEN;
    // OpenSeekStream fills the stream in place; on failure the wrapper is deleted and *stream
    // stays null.
    const int status = OpenSeekStream(utf8_path, &opened->stream);
    if (status != LUMOSEEK_OK) {
        delete opened;
        return status;
    }
    *stream = opened;
    return LUMOSEEK_OK;
}

void lumoseek_close(lumoseek_stream *stream) { delete stream; }

int lumoseek_get_info(const lumoseek_stream *stream, lumoseek_info *info) {
    if (!stream || !info) return LUMOSEEK_ERR_ARGUMENT;
    // The figures are read from the open SeekStream on each call, so every call fills the whole
    // struct afresh.
    const SeekStream &s = stream->stream;
    info->sample_rate = (uint32_t)SampleRateTable[s.first.sampleRateIndex];
    info->channels = (uint32_t)s.first.channels;
    info->samples_per_frame = (uint32_t)s.samplesPerFrame;
    info->layer = (uint32_t)s.first.layer;
    // mpeg25 is tested before lsf, so a header with both set reports 25.
    info->mpeg_version = s.first.mpeg25 ? 25u : (s.first.lsf ? 20u : 10u);
    info->frame_count = (uint32_t)s.frameCount;
    info->tag_frames = s.tagFrames;
    info->start_delay = s.startDelay;
    info->end_padding = s.endPadding;
    info->end_padding_applied = s.endPaddingApplied;
    // Only frames taken from an index file give 1; arithmetic offsets and a scan at open both give
    // 0.
    info->has_index_file = s.framesFrom == LUMOSEEK_FRAMES_INDEX_FILE ? 1 : 0;
    // The length is the span between the stream's raw start and raw end positions, the same span
    // MakeSeekPlan checks sample against.
    info->length = (uint64_t)(StreamEndRaw(s) - StreamStartRaw(s));
    info->frames_from = s.framesFrom;
    return LUMOSEEK_OK;
}

int lumoseek_plan_at(lumoseek_stream *stream, uint64_t sample, lumoseek_plan *plan) {
    if (!stream || !plan) return LUMOSEEK_ERR_ARGUMENT;
    // Zero extra frames: the public plan starts at FindStart's frame, moved back only to a
    // multiple of the phase step.
    return MakeSeekPlan(stream->stream, sample, 0, plan);
}

const char *lumoseek_status_text(int status) {
    switch (status) {
        case LUMOSEEK_OK: return "success";
        case LUMOSEEK_ERR_ARGUMENT: return "missing argument";
        case LUMOSEEK_ERR_OPEN: return "cannot open the MP3 file";
        case LUMOSEEK_ERR_NO_INDEX: return "no MPEG audio frames found";
        case LUMOSEEK_ERR_STALE_INDEX: return "index file out of date";
        case LUMOSEEK_ERR_READ: return "read error";
        case LUMOSEEK_ERR_STREAM: return "the MP3 file does not match its index";
        case LUMOSEEK_ERR_RANGE: return "position past the end";
        // Any other number, the reader's statuses included, gets this text;
        // lumoseek_reader_status_text handles those before falling back here.
        default: return "unknown status";
    }
}

}  // extern "C"
