// The reader's C interface: the opaque handle is one ClipReader.
#include "reader/include/lumoseek_reader.h"

#include <cmath>
#include <new>

#include "reader/clip_reader.h"

// The C handle is one ClipReader, so deleting the handle runs the reader's destructor, which frees
// its file reader and input buffer and closes its seek stream.
struct lumoseek_reader {
    ClipReader reader;
};

extern "C" {

int lumoseek_reader_open(const char *utf8_path, lumoseek_reader **reader) {
    if (!reader) return LUMOSEEK_ERR_ARGUMENT;
    *reader = nullptr;
    if (!utf8_path) return LUMOSEEK_ERR_ARGUMENT;
    // Allocated without throwing, so running out of memory comes back as LUMOSEEK_ERR_MEMORY
    // rather than as an exception crossing the C interface.
    lumoseek_reader *opened = new (std::nothrow) lumoseek_reader;
    if (!opened) return LUMOSEEK_ERR_MEMORY;
    const int status = opened->reader.Open(utf8_path);
    // On a failed Open the half-opened reader is deleted, its destructor releasing whatever Open
    // had set up, and *reader stays null.
    if (status != LUMOSEEK_OK) {
        delete opened;
        return status;
    }
    *reader = opened;
    return LUMOSEEK_OK;
}

void lumoseek_reader_close(lumoseek_reader *reader) { delete reader; }

int lumoseek_reader_info(const lumoseek_reader *reader, lumoseek_info *info) {
    if (!reader || !info) return LUMOSEEK_ERR_ARGUMENT;
    *info = reader->reader.Info();
    return LUMOSEEK_OK;
}

size_t lumoseek_sample_size(int format) {
    switch (format) {
        case LUMOSEEK_INT16: return 2;
        case LUMOSEEK_FLOAT32: return 4;
        default: return 0;
    }
}

int lumoseek_reader_read(lumoseek_reader *reader, uint64_t first, uint64_t count, int format,
                         void *out, uint64_t *got) {
    // A null got is pointed at a local, so the reader can always write its count; a null out is
    // accepted only when count is 0.
    uint64_t ignored = 0;
    if (!got) got = &ignored;
    *got = 0;
    if (!reader || (!out && count > 0)) return LUMOSEEK_ERR_ARGUMENT;
    return reader->reader.Read(first, count, format, out, got);
}

uint64_t lumoseek_reader_sample_at(const lumoseek_reader *reader, double seconds) {
    // !(seconds > 0) also catches NaN. Example: 1.5 s at 44100 Hz gives floor(66150 + 0.5) =
    // 66150.
    if (!reader || !(seconds > 0)) return 0;
    const double sample = std::floor(seconds * reader->reader.Info().sample_rate + 0.5);
    // Values near 2^64 (about 1.845e19) would overflow the cast, so they saturate at UINT64_MAX.
    return sample >= 1.8e19 ? UINT64_MAX : (uint64_t)sample;
}

const char *lumoseek_reader_status_text(int status) {
    switch (status) {
        case LUMOSEEK_ERR_DECODE: return "the decoder could not decode the stream";
        case LUMOSEEK_ERR_MEMORY: return "out of memory";
        case LUMOSEEK_ERR_FORMAT: return "unknown sample format";
        // Statuses not handled here go to the seek library's texts.
        default: return lumoseek_status_text(status);
    }
}

}  // extern "C"
