// The reader's decoder: one libmpg123 handle in feed mode, set to give every frame of the stream
// as a frame of samples in one fixed format, so that positions count as the index counts them.
#pragma once

#include <cstddef>
#include <cstdint>

struct mpg123_handle_struct;

class Mpg123Decoder {
public:
    enum Result { kFrame, kNeedMore, kError };

    Mpg123Decoder();
    ~Mpg123Decoder();
    Mpg123Decoder(const Mpg123Decoder &) = delete;
    Mpg123Decoder &operator=(const Mpg123Decoder &) = delete;

    bool Ok() const { return handle_ != nullptr; }
    // Forgets everything decoded and fed so far; the next frames come as `format` (a
    // lumoseek_sample_format) at `rate` with `channels`. False when libmpg123 refuses.
    bool Restart(long rate, int channels, int format);
    bool Feed(const uint8_t *bytes, size_t count);
    // The next decoded frame: *audio points at *bytes bytes of interleaved samples that stay
    // valid until the next call. kNeedMore: feed more bytes first.
    Result NextFrame(const uint8_t **audio, size_t *bytes);

private:
    mpg123_handle_struct *handle_ = nullptr;
    long rate_ = 0;
    int channels_ = 0;
    int encoding_ = 0;
};
