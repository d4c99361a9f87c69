/* lumoseek: sample-exact seeking in MP3 files through their lumoindex side files.
 *
 * A player opens an MP3 file with lumoseek_open, asks for a seek plan for a gapless sample
 * position, feeds an ordinary MPEG audio decoder from the plan's byte offset on, drops the
 * first `discard` samples it decodes, and stops at `end`. The library reads the index file that
 * lumoindex wrote (beside the MP3 file or in peaks/); a file without one it scans at open as
 * lumoindex would (the index file is an accelerator, not a requirement). It never writes.
 * Positions count samples per channel. Every call may come from any thread; one stream may be
 * shared between threads.
 */
#ifndef LUMOSEEK_H
#define LUMOSEEK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum lumoseek_status {
    LUMOSEEK_OK = 0,
    LUMOSEEK_ERR_ARGUMENT = 1,    /* a null pointer where a value is needed */
    LUMOSEEK_ERR_OPEN = 2,        /* the MP3 file cannot be found, examined or opened */
    LUMOSEEK_ERR_NO_INDEX = 3,    /* no index file, and no MPEG audio frames found (or 2 GiB+) */
    LUMOSEEK_ERR_STALE_INDEX = 4, /* the index file does not describe the MP3 file as it is now */
    LUMOSEEK_ERR_READ = 5,        /* reading the MP3 or index file failed, or no memory for it */
    LUMOSEEK_ERR_STREAM = 6,      /* the MP3 bytes at a listed frame are not a frame of the stream,
                                   * or no frame before the position is one a decoder starts on */
    LUMOSEEK_ERR_RANGE = 7        /* the position is at or past the end of the stream */
};

typedef struct lumoseek_stream lumoseek_stream;

typedef struct lumoseek_info {
    uint32_t sample_rate;       /* Hz */
    uint32_t channels;          /* 1 or 2 */
    uint32_t samples_per_frame; /* 1152, or 576 for MPEG-2/2.5 Layer III */
    uint32_t layer;             /* 2 or 3 */
    uint32_t mpeg_version;      /* 10 MPEG-1, 20 MPEG-2, 25 MPEG-2.5 */
    uint32_t frame_count;       /* frames listed, a Xing/Info tag frame included */
    uint32_t tag_frames;        /* frames the Xing/Info tag counts (its own included), 0 unknown */
    int32_t start_delay;        /* samples decoded before the first sample of the stream */
    int32_t end_padding;        /* samples after the last one, as the index holds it */
    int32_t end_padding_applied; /* end_padding, or 0 when the stream is cut short of its tag */
    int32_t has_index_file;     /* 1: an index file; 0: no index file (see frames_from) */
    uint64_t length;            /* gapless length in samples */
    int32_t frames_from;        /* where the frame offsets come from: enum lumoseek_frames_from */
} lumoseek_info;

/* How the library found a file's frames. Without an index file it runs lumoindex's own scan in
 * memory at open (reading the whole file once, writing nothing); a constant-bitrate file that
 * lumoindex leaves without an index file needs only its first and last frame. */
enum lumoseek_frames_from {
    LUMOSEEK_FRAMES_ARITHMETIC = 0, /* constant bitrate: first frame + n x frame length */
    LUMOSEEK_FRAMES_INDEX_FILE = 1, /* the index file lumoindex wrote */
    LUMOSEEK_FRAMES_SCAN = 2        /* no index file: the file was scanned at open */
};

/* Where to start decoding for one sample position. Sample counts are of decoded output counted
 * from the first sample of the frame at byte_offset (raw sample = start_frame x
 * samples_per_frame + that count). */
typedef struct lumoseek_plan {
    uint64_t byte_offset;  /* feed the decoder from this byte of the MP3 file on */
    uint32_t start_frame;  /* the frame that begins there */
    uint32_t target_frame; /* the frame that holds the sample asked for */
    uint64_t discard;      /* decoded samples to drop: the next one is the sample asked for */
    uint64_t end;          /* decoded samples after which the stream ends (end padding) */
} lumoseek_plan;

/* Opens the MP3 file at a UTF-8 path. On success *stream is set (close it with lumoseek_close);
 * on failure it is set to null and the status says why. */
int lumoseek_open(const char *utf8_path, lumoseek_stream **stream);
void lumoseek_close(lumoseek_stream *stream);

int lumoseek_get_info(const lumoseek_stream *stream, lumoseek_info *info);

/* The plan for gapless sample `sample` (0 is the first sample of the stream). */
int lumoseek_plan_at(lumoseek_stream *stream, uint64_t sample, lumoseek_plan *plan);

/* A short English text for a status value; never null. */
const char *lumoseek_status_text(int status);

#ifdef __cplusplus
}
#endif

#endif
