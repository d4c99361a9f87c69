// Reading decoded audio at gapless positions: plan, decode, drop, deliver, and keep going.
#include "reader/clip_reader.h"

#include <cstring>
#include <new>

#include "fileio/file_reader.h"

namespace {

// Bytes fed to the decoder at a time: a read of a short clip after a seek then reads little
// more than the frames it decodes.
constexpr int32_t kFeedBytes = 16384;

}  // namespace

ClipReader::~ClipReader() {
    delete file_;
    delete[] input_;
    lumoseek_close(stream_);
}

int ClipReader::Open(const char *path) {
    const int status = lumoseek_open(path, &stream_);
    if (status != LUMOSEEK_OK) return status;
    lumoseek_get_info(stream_, &info_);
    if (!decoder_.Ok()) return LUMOSEEK_ERR_MEMORY;
    input_ = new (std::nothrow) uint8_t[kFeedBytes];
    if (!input_) return LUMOSEEK_ERR_MEMORY;
    file_ = new FileReader(path, ReadMode::Sync, kFeedBytes, 1, kNoMemoryHold);
    return file_->IsOpen() ? LUMOSEEK_OK : LUMOSEEK_ERR_OPEN;
}

int ClipReader::Restart(const lumoseek_plan &plan, uint64_t first, int format) {
    active_ = false;
    pending_ = nullptr;
    pendingBytes_ = 0;
    ++restarts_;
    if (!decoder_.Restart((long)info_.sample_rate, (int)info_.channels, format)) {
        return LUMOSEEK_ERR_DECODE;
    }
    if (file_->Seek((int64_t)plan.byte_offset)) return LUMOSEEK_ERR_READ;
    format_ = format;
    next_ = first;
    drop_ = plan.discard;
    nextFrame_ = plan.start_frame;
    active_ = true;
    return LUMOSEEK_OK;
}

int ClipReader::DecodeFrame() {
    for (;;) {
        const uint8_t *audio = nullptr;
        size_t bytes = 0;
        const Mpg123Decoder::Result result = decoder_.NextFrame(&audio, &bytes);
        if (result == Mpg123Decoder::kFrame) {
            pending_ = audio;
            pendingBytes_ = bytes;
            ++nextFrame_;
            return LUMOSEEK_OK;
        }
        if (result == Mpg123Decoder::kError) return LUMOSEEK_ERR_DECODE;
        const int32_t n = file_->Read(input_, kFeedBytes);
        // The index lists more frames than the file holds now, or the read failed.
        if (n <= 0) {
            if (file_->position < file_->GetSize()) return LUMOSEEK_ERR_READ;
            return LUMOSEEK_ERR_DECODE;
        }
        if (!decoder_.Feed(input_, (size_t)n)) return LUMOSEEK_ERR_MEMORY;
    }
}

int ClipReader::Read(uint64_t first, uint64_t count, int format, void *out, uint64_t *got) {
    *got = 0;
    const size_t sampleSize = lumoseek_sample_size(format);
    if (sampleSize == 0) return LUMOSEEK_ERR_FORMAT;
    if (first > info_.length) return LUMOSEEK_ERR_RANGE;
    if (count > info_.length - first) count = info_.length - first;
    if (count == 0) return LUMOSEEK_OK;

    const bool followsOn = active_ && format == format_ && first >= next_;
    if (!followsOn || first != next_) {
        lumoseek_plan plan;
        const int planned = makePlan(stream_, first, &plan);
        if (planned != LUMOSEEK_OK) {
            active_ = false;
            return planned;
        }
        // A little ahead of the decoder: decoding through the gap costs no more than the plan's
        // pre-roll would, and keeps the decoder's state exactly that of a whole decode.
        if (followsOn && plan.start_frame <= nextFrame_) {
            drop_ += first - next_;
            next_ = first;
        } else {
            const int restarted = Restart(plan, first, format);
            if (restarted != LUMOSEEK_OK) return restarted;
        }
    }

    const size_t frameBytes = sampleSize * info_.channels;
    uint8_t *to = static_cast<uint8_t *>(out);
    while (*got < count) {
        if (pendingBytes_ < frameBytes) {
            const int decoded = DecodeFrame();
            if (decoded != LUMOSEEK_OK) {
                active_ = false;
                return decoded;
            }
            continue;
        }
        const uint64_t available = pendingBytes_ / frameBytes;
        if (drop_ > 0) {
            const uint64_t dropped = drop_ < available ? drop_ : available;
            pending_ += dropped * frameBytes;
            pendingBytes_ -= (size_t)(dropped * frameBytes);
            drop_ -= dropped;
            continue;
        }
        const uint64_t wanted = count - *got;
        const uint64_t taken = wanted < available ? wanted : available;
        std::memcpy(to, pending_, (size_t)(taken * frameBytes));
        to += taken * frameBytes;
        pending_ += taken * frameBytes;
        pendingBytes_ -= (size_t)(taken * frameBytes);
        *got += taken;
        next_ += taken;
    }
    return LUMOSEEK_OK;
}
