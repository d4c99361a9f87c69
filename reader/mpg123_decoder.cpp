// libmpg123 in feed mode, with the flags that make its output count samples as the index does.
#include "reader/mpg123_decoder.h"

#include <mpg123.h>

#include "reader/include/lumoseek_reader.h"

namespace {

int EncodingOf(int format) {
    return format == LUMOSEEK_FLOAT32 ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16;
}

}  // namespace

Mpg123Decoder::Mpg123Decoder() {
    // A no-op since libmpg123 1.27, needed before it; calling it again is harmless.
    mpg123_init();
    handle_ = mpg123_new(nullptr, nullptr);
    if (!handle_) return;
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // The plan does the gapless trimming, and the index lists the Xing/Info tag frame as a frame
    // of the stream: the decoder must neither trim nor skip that frame, or every position after
    // a tag frame in the middle of a stream (two files joined) would come out a frame late.
    mpg123_param(handle_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME, 0.0);
}

Mpg123Decoder::~Mpg123Decoder() {
    if (handle_) mpg123_delete(handle_);
}

bool Mpg123Decoder::Restart(long rate, int channels, int format) {
    if (!handle_) return false;
    const int encoding = EncodingOf(format);
    if (rate != rate_ || channels != channels_ || encoding != encoding_) {
        // Only the stream's own format: libmpg123 then never converts rate or channels.
        mpg123_format_none(handle_);
        if (mpg123_format(handle_, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, encoding) !=
            MPG123_OK) {
            rate_ = 0;
            return false;
        }
        rate_ = rate;
        channels_ = channels;
        encoding_ = encoding;
    }
    // Opening a feed resets the decoder: bit reservoir, overlap and synthesis state.
    return mpg123_open_feed(handle_) == MPG123_OK;
}

bool Mpg123Decoder::Feed(const uint8_t *bytes, size_t count) {
    return mpg123_feed(handle_, bytes, count) == MPG123_OK;
}

Mpg123Decoder::Result Mpg123Decoder::NextFrame(const uint8_t **audio, size_t *bytes) {
    for (;;) {
        off_t frameNumber = 0;
        unsigned char *data = nullptr;
        size_t size = 0;
        const int rc = mpg123_decode_frame(handle_, &frameNumber, &data, &size);
        if (rc == MPG123_NEED_MORE) return kNeedMore;
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(handle_, &rate, &channels, &encoding);
            if (rate != rate_ || channels != channels_ || encoding != encoding_) return kError;
            continue;
        }
        if (rc != MPG123_OK) return kError;
        if (size == 0) continue;
        *audio = data;
        *bytes = size;
        return kFrame;
    }
}
