/* lumoseek_reader: exact decoded audio from any position of an MP3 file.
 *
 * Above the seek library (lumoseek.h): a reader opens an MP3 file, and each read asks for `count`
 * samples per channel from gapless sample `first` and gets them interleaved as 16-bit integers
 * or 32-bit floats, the file's sample rate and channels. It decodes with libmpg123 from the seek
 * library's plan, drops what the plan says and stops at the stream's end; a read that goes on
 * where the last one stopped decodes on without seeking, and one a little ahead decodes through
 * the gap when that is cheaper than a new plan.
 *
 * What comes out is what one whole decode of the file by the same libmpg123 gives at the same
 * gapless position (every listed frame decoded, the Xing/Info tag frame as a frame of its own):
 * bit for bit for MPEG-1 Layer III stereo and Layer II; within one 16-bit step (2^-15 as float)
 * for Layer III mono, MPEG-2/2.5 Layer III and streams with CRC, whose output in libmpg123 depends
 * by rounding on the frame decoding began with. The proof test (tests/seek_proof) checks this.
 *
 * Files without an index file open as lumoseek_open opens them. A reader is one decoder: use it
 * from one thread at a time (readers of the same file on different threads are independent).
 */
#ifndef LUMOSEEK_READER_H
#define LUMOSEEK_READER_H

#include <stddef.h>
#include <stdint.h>

#include "lumoseek.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses beyond those of lumoseek.h. */
enum lumoseek_reader_status {
    LUMOSEEK_ERR_DECODE = 16, /* the decoder failed, or gave fewer samples than the index lists */
    LUMOSEEK_ERR_MEMORY = 17, /* the decoder or a buffer could not be allocated */
    LUMOSEEK_ERR_FORMAT = 18  /* a sample format other than the two below */
};

enum lumoseek_sample_format {
    LUMOSEEK_INT16 = 1,  /* signed 16-bit, native byte order */
    LUMOSEEK_FLOAT32 = 2 /* 32-bit float, full scale -1..1 */
};

typedef struct lumoseek_reader lumoseek_reader;

/* Opens the MP3 file at a UTF-8 path. On success *reader is set (close it with
 * lumoseek_reader_close); on failure it is set to null and the status says why. */
int lumoseek_reader_open(const char *utf8_path, lumoseek_reader **reader);
void lumoseek_reader_close(lumoseek_reader *reader);

/* The stream's figures: sample rate, channels, gapless length and how its frames were found. */
int lumoseek_reader_info(const lumoseek_reader *reader, lumoseek_info *info);

/* Bytes of one sample of one channel in `format`; 0 for an unknown format. */
size_t lumoseek_sample_size(int format);

/* Reads up to `count` samples per channel from gapless sample `first` into `out`, which has
 * room for count x channels samples of `format`, interleaved. *got is set to the samples per
 * channel delivered: `count`, or fewer where the stream ends (0 when `first` is its length).
 * `first` past the length is LUMOSEEK_ERR_RANGE. On a failure *got says how many samples are
 * valid in `out`; the next read starts afresh. */
int lumoseek_reader_read(lumoseek_reader *reader, uint64_t first, uint64_t count, int format,
                         void *out, uint64_t *got);

/* The gapless sample nearest to a time in seconds (never negative). */
uint64_t lumoseek_reader_sample_at(const lumoseek_reader *reader, double seconds);

/* A short English text for a status of this header or of lumoseek.h; never null. */
const char *lumoseek_reader_status_text(int status);

#ifdef __cplusplus
}
#endif

#endif
