// The seek plan. A Layer II frame decodes on its own, but the decoder's synthesis filterbank
// carries state from one frame into the next, so one frame is decoded ahead. A Layer III frame's
// main data may begin up to 511 bytes (MPEG-1) or 255 bytes (MPEG-2/2.5) back in the frames
// before it (the bit reservoir), and each granule's output overlaps with the two granules
// before it (hybrid filterbank and synthesis window). So the frames that hold those two
// granules must decode exactly, which needs all of their main data: the plan walks back from
// them through the frames' main data until the first one's main_data_begin is covered.
#include "seek/seek_plan.h"

#include <cstring>
#include <initializer_list>

#include "fileio/file_reader.h"
#include "mp3index/byte_order.h"
#include "mp3index/frame_header.h"
#include "seek/seek_stream.h"

namespace {

struct Buffers {
    HeapBuffer offsets{4096};
    HeapBuffer bytes{8192};
    ~Buffers() {
        offsets.Release();
        bytes.Release();
    }
};

// Sizes a buffer to exactly n bytes. A buffer that cannot grow keeps its old, smaller block and
// size (Resize then still returns that block), so only the size tells whether n bytes fit.
bool SizeTo(HeapBuffer &buffer, int32_t n) {
    buffer.Resize(n, false);
    return buffer.size == n;
}

// Main data a Layer III frame carries: all of it but header, CRC and side information.
int32_t MainDataBytes(const FrameHeader &header) {
    const int32_t bytes =
        header.bodyLength - 2 * header.crcProtected - SideInfoSize(header);
    return bytes > 0 ? bytes : 0;
}

// Granules of the frames before the target whose spectra its output depends on, in frames.
// A CRC-protected stream needs one frame more (measured with libmpg123).
int32_t FilterbankFrames(const FrameHeader &header) {
    return (header.layer != 3 ? 1 : (header.lsf ? 2 : 1)) + header.crcProtected;
}

// Frames after which a decoder's synthesis window is back at the phase it had at frame 0: a
// mono stream decodes bit-exactly only from such a frame (measured with libmpg123; stereo
// output did not depend on it).
int32_t PhaseFrames(const FrameHeader &header) {
    if (header.channels != 1) return 1;
    return header.layer == 3 && header.lsf ? 8 : 4;
}

// The smallest main data any frame of this stream can carry: a bound on how many frames the
// reservoir can reach back.
int32_t SmallestMainData(const FrameHeader &first) {
    FrameHeader smallest = first;
    smallest.paddingBit = 0;
    const int32_t bitrate = BitrateTable[first.lsf][2][1];
    const int32_t sampleRate = SampleRateTable[first.sampleRateIndex];
    smallest.bodyLength = bitrate * 144000 / (sampleRate << first.lsf) - 4;
    const int32_t bytes = MainDataBytes(smallest);
    return bytes > 0 ? bytes : 1;
}

// Bytes of a plan's last frame that are read: its header, CRC and side information, and the
// four bytes after them where a Xing/Info/VBRI tag would begin its name.
constexpr int32_t kFrameHeadBytes = 4 + 2 + 32 + 4;

class PlanReader {
public:
    PlanReader(SeekStream &stream, Buffers &buffers) : stream_(stream), buffers_(buffers) {}

    // Reads the frame offsets of frames [first, last] and of the frame after them when the
    // stream has one, and the MP3 bytes from the first frame through the head of the last; a
    // lumoseek status. Offsets that do not increase are a table no scan writes.
    int Read(int32_t first, int32_t last) {
        first_ = first;
        const int32_t count = last - first + 1;
        offsetCount_ = count + (last + 1 < stream_.frameCount ? 1 : 0);
        if (!SizeTo(buffers_.offsets, 4 * offsetCount_)) return LUMOSEEK_ERR_READ;
        offsets_ = reinterpret_cast<uint32_t *>(buffers_.offsets.data);
        if (!ReadFrameOffsets(stream_, first, offsetCount_, offsets_)) return LUMOSEEK_ERR_READ;
        for (int32_t i = 1; i < offsetCount_; ++i) {
            if (offsets_[i] <= offsets_[i - 1]) return LUMOSEEK_ERR_STREAM;
        }
        const int64_t from = offsets_[0];
        const int64_t lastAt = offsets_[count - 1];
        int64_t to = lastAt + kFrameHeadBytes;
        if (to > stream_.mp3Size) to = stream_.mp3Size;
        if (to < lastAt + 8 || to - from > (int64_t)1 << 24) return LUMOSEEK_ERR_STREAM;
        const int32_t n = (int32_t)(to - from);
        held_ = n;
        if (!SizeTo(buffers_.bytes, n)) return LUMOSEEK_ERR_READ;
        if (stream_.mp3->Seek(from) || stream_.mp3->Read(buffers_.bytes.data, n) != n) {
            return LUMOSEEK_ERR_READ;
        }
        return LUMOSEEK_OK;
    }

    uint32_t Offset(int32_t frame) const { return offsets_[frame - first_]; }
    const uint8_t *Bytes(int32_t frame) const {
        return buffers_.bytes.data + (Offset(frame) - offsets_[0]);
    }
    // The header of a frame read; false when the bytes there are not a frame of this stream, the
    // next listed frame begins inside it, or the index puts it outside the bytes read.
    bool Header(int32_t frame, FrameHeader *header) const {
        const int64_t at = (int64_t)Offset(frame) - (int64_t)offsets_[0];
        if (at < 0 || at + 8 > held_) return false;
        const uint32_t word = ReadBigEndian32(Bytes(frame));
        if (!SameStreamHeaders(word, stream_.firstWord) || !DecodeFrameHeader(header, word)) {
            return false;
        }
        return !HasNext(frame) || Offset(frame + 1) >= Offset(frame) + header->bodyLength + 4;
    }
    // Whether a decoder that starts at this frame (already checked by Header) decodes it as the
    // whole stream does. A fresh decoder takes a frame for its first only when the next frame's
    // header follows it directly, and takes a frame that carries a Xing/Info/VBRI tag for the
    // stream's description, not audio (a tag frame stands mid-stream where files were joined).
    bool GoodFirstFrame(int32_t frame, const FrameHeader &header) const {
        if (HasNext(frame) && Offset(frame + 1) != Offset(frame) + header.bodyLength + 4) {
            return false;
        }
        if (header.layer != 3) return true;
        const int64_t at = (int64_t)Offset(frame) - (int64_t)offsets_[0];
        const uint8_t *bytes = Bytes(frame);
        const int32_t side = 4 + SideInfoSize(header);
        // With a CRC the tag may stand behind it or (as some encoders write it) in its place.
        for (int32_t name : {side, side + 2, 36}) {
            if (at + name + 4 > held_) continue;
            if (std::memcmp(bytes + name, "Xing", 4) == 0 ||
                std::memcmp(bytes + name, "Info", 4) == 0 ||
                (name == 36 && std::memcmp(bytes + name, "VBRI", 4) == 0)) {
                return false;
            }
        }
        return true;
    }

private:
    bool HasNext(int32_t frame) const { return frame + 1 - first_ < offsetCount_; }

    SeekStream &stream_;
    Buffers &buffers_;
    int32_t first_ = 0;
    int32_t offsetCount_ = 0;
    uint32_t *offsets_ = nullptr;
    int32_t held_ = 0;  // bytes read from offsets_[0] on
};

// How far back in the main data the frame's own main data begins.
int32_t MainDataBegin(const FrameHeader &header, const uint8_t *frame) {
    const uint8_t *side = frame + 4 + 2 * header.crcProtected;
    return header.lsf ? side[0] : (side[0] << 1 | side[1] >> 7);
}

// The first frame to decode for `target`, before any adjustment, and the first frame whose bytes
// the reader holds (-1: none read); a lumoseek status.
int FindStart(SeekStream &stream, PlanReader &reader, int32_t target, int32_t earliest,
              int32_t *start, int32_t *readFrom) {
    const FrameHeader &first = stream.first;
    const int32_t needed = target - FilterbankFrames(first);
    if (first.layer != 3 || needed <= earliest) {
        *start = needed > earliest ? needed : earliest;
        *readFrom = -1;  // nothing read yet
        return LUMOSEEK_OK;
    }
    // Enough frames back to cover any main_data_begin, even of the smallest frames.
    const int32_t reach = first.lsf ? 255 : 511;
    const int32_t span = reach / SmallestMainData(first) + 2;
    int32_t from = needed - span > earliest ? needed - span : earliest;
    for (;;) {
        const int status = reader.Read(from, target);
        if (status != LUMOSEEK_OK) return status;
        FrameHeader header;
        if (!reader.Header(needed, &header)) return LUMOSEEK_ERR_STREAM;
        const int32_t begin = MainDataBegin(header, reader.Bytes(needed));
        int32_t have = 0;
        int32_t frame = needed;
        while (have < begin && frame > from) {
            frame -= 1;
            if (!reader.Header(frame, &header)) return LUMOSEEK_ERR_STREAM;
            have += MainDataBytes(header);
        }
        if (have >= begin || from == earliest) {
            *start = frame;
            *readFrom = from;
            return LUMOSEEK_OK;
        }
        from = from - span > earliest ? from - span : earliest;
    }
}

// Every frame fed before the target must be a frame of the stream (a file changed since its
// index was written shows here), and the first must decode as in the whole stream: when it does
// not, the start moves back by whole phase steps. ERR_STREAM when no frame before will do.
int SettleStart(PlanReader &reader, int32_t target, int32_t earliest, int32_t step,
                int32_t readFrom, int32_t *start) {
    for (;;) {
        if (readFrom < 0 || *start < readFrom) {
            const int status = reader.Read(*start, target);
            if (status != LUMOSEEK_OK) return status;
            readFrom = *start;
        }
        FrameHeader header{}, firstHeader{};
        for (int32_t frame = *start; frame <= target; ++frame) {
            if (!reader.Header(frame, &header)) return LUMOSEEK_ERR_STREAM;
            if (frame == *start) firstHeader = header;
        }
        if (reader.GoodFirstFrame(*start, firstHeader)) return LUMOSEEK_OK;
        if (*start <= earliest) return LUMOSEEK_ERR_STREAM;
        *start = *start - step > earliest ? *start - step : earliest;
    }
}

}  // namespace

int MakeSeekPlan(SeekStream &stream, uint64_t sample, int32_t extraFrames, lumoseek_plan *plan) {
    const int64_t startRaw = StreamStartRaw(stream);
    const uint64_t length = (uint64_t)(StreamEndRaw(stream) - startRaw);
    if (sample >= length) return LUMOSEEK_ERR_RANGE;
    const int64_t raw = startRaw + (int64_t)sample;
    const int32_t spf = stream.samplesPerFrame;
    const int32_t target = (int32_t)(raw / spf);
    // A Xing/Info tag frame is never fed: decoders skip it, or take their own gapless figures
    // from it. Its place is silence, as a decoder's fresh state is.
    const int32_t earliest = stream.tagFrame && target > 0 ? 1 : 0;

    Buffers buffers;
    PlanReader reader(stream, buffers);
    EnterCriticalSection(&stream.lock);
    int32_t start = 0, readFrom = 0;
    int status = FindStart(stream, reader, target, earliest, &start, &readFrom);
    if (status == LUMOSEEK_OK) {
        start -= extraFrames;
        start -= start % PhaseFrames(stream.first);
        if (start < earliest) start = earliest;
        if (start > target) start = target;
        status = SettleStart(reader, target, earliest, PhaseFrames(stream.first), readFrom, &start);
    }
    if (status == LUMOSEEK_OK) {
        plan->byte_offset = reader.Offset(start);
        plan->start_frame = (uint32_t)start;
        plan->target_frame = (uint32_t)target;
        const int64_t startFrameRaw = (int64_t)start * spf;
        plan->discard = (uint64_t)(raw - startFrameRaw);
        plan->end = (uint64_t)(StreamEndRaw(stream) - startFrameRaw);
    }
    LeaveCriticalSection(&stream.lock);
    return status;
}
