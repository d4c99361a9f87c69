// The head of an MP3 stream: leading ID3v2 tag, Xing/Info tag and LAME extension, and the start
// delay, end padding and kind of bitrate that follow from them.
#include "mp3index/stream_head.h"

#include <cstring>

#include "mp3index/byte_order.h"

namespace {

constexpr int32_t kMaxEncoderSamples = 3200;
constexpr int32_t kDecoderDelay = 529;
constexpr int32_t kLayer2Delay = 482;
constexpr int64_t kCbrSlack = 1024;


}  // namespace

uint32_t Id3v2TagSize(const uint8_t *b) {
    if (b[0] != 'I' || b[1] != 'D' || b[2] != '3') return 0;
    if (b[3] == 0xFF || b[4] == 0xFF) return 0;
    if (b[6] >= 0x80 || b[7] >= 0x80 || b[8] >= 0x80 || b[9] >= 0x80) return 0;
    uint32_t size = ((uint32_t)b[6] << 21) + ((uint32_t)b[7] << 14) + ((uint32_t)b[8] << 7) +
                    (uint32_t)b[9] + 10;
    if (b[3] == 4 && (b[5] & 0x10)) size += 10;  // footer
    return size;
}

TagInfo ReadXingTag(const FrameHeader &header, const uint8_t *frame, int32_t available) {
    TagInfo tag;
    const int32_t start = 4 + SideInfoSize(header);
    if (available < start + 8) return tag;
    const uint8_t *t = frame + start;
    const bool xing = std::memcmp(t, "Xing", 4) == 0;
    const bool info = std::memcmp(t, "Info", 4) == 0;
    if (!xing && !info) return tag;

    // Each set flag adds a field before the LAME extension, sized 4, 4, 100 and 4 bytes; for
    // example, flags 0x0F place the extension 120 bytes past the tag start.
    const uint32_t flags = t[7] & 0x0Fu;
    int32_t extension = 8;
    if (flags & 1u) extension += 4;
    if (flags & 2u) extension += 4;
    if (flags & 4u) extension += 100;
    if (flags & 8u) extension += 4;
    // The check covers the 24 extension bytes read below, up to index 23, so nothing is read
    // beyond `available`.
    if (available < start + extension + 24) return tag;  // the tag does not fit: no tag

    tag.present = true;
    tag.info = info;
    if (flags & 1u) tag.frames = ReadBigEndian32(t + 8) + 1u;
    const uint8_t *e = t + extension;
    // An Info tag always means constant bitrate; a Xing tag gets a kind only when extension byte 5
    // is '.', taken from the low nibble of byte 9.
    if (info) {
        tag.kind = StreamKind::Cbr;
    } else if (e[5] == '.') {
        switch (e[9] & 15) {
            case 1: case 8: tag.kind = StreamKind::Cbr; break;
            case 2: case 9: tag.kind = StreamKind::Abr; break;
            case 3: case 4: case 5: case 6: tag.kind = StreamKind::Vbr; break;
            default: break;
        }
    }
    // For example, bytes 0x24 0x00 0x00 give a delay of 36*16 = 576 and a padding of 0.
    tag.delay = e[21] * 16 + (e[22] >> 4);
    tag.padding = (e[22] & 15) * 256 + e[23];
    return tag;
}

int32_t SamplesPerFrame(const FrameHeader &header) {
    return header.layer == 3 && header.lsf == 1 ? 576 : 1152;
}

StreamHead ReadStreamHead(const FrameHeader &header, const uint8_t *frame, int32_t available,
                          StreamKind kindBefore) {
    StreamHead head;
    head.kind = kindBefore;
    // Layer II carries no tag, so the kind stays as before and the delay is fixed, with no
    // padding.
    if (header.layer != 3) {
        head.startDelay = kLayer2Delay;
        return head;
    }
    head.kind = StreamKind::Unknown;
    const TagInfo tag = ReadXingTag(header, frame, available);
    if (tag.present) {
        head.kind = tag.kind;
        head.tagFrames = tag.frames;
        // Padding over the cap drops only the padding; a delay over the cap drops both figures.
        head.endPadding = tag.padding > kMaxEncoderSamples ? 0 : tag.padding;
        head.startDelay = tag.delay;
        if (tag.delay > kMaxEncoderSamples) {
            head.startDelay = 0;
            head.endPadding = 0;
        }
    } else if (header.lsf == 0) {
        head.startDelay = -576;
    }
    // The tag frame itself decodes to silence, so it counts into the delay.
    head.startDelay += SamplesPerFrame(header) + kDecoderDelay;
    // For example, MPEG-1 with tag delay 576 and padding 1000 ends with start delay 2257 and end
    // padding 471.
    head.endPadding -= kDecoderDelay;
    if (head.endPadding < 0) head.endPadding = 0;
    return head;
}

bool CbrGeometryHolds(const StreamHead &head, int64_t fileSize, uint32_t firstFrameOffset,
                      int32_t frameLength) {
    if (head.kind != StreamKind::Cbr || head.tagFrames == 0) return false;
    // For example, 100 frames of 417 bytes from offset 1000 in a 42900-byte file leave 200 bytes,
    // within kCbrSlack.
    const int64_t rest =
        fileSize - (int64_t)head.tagFrames * frameLength - (int64_t)firstFrameOffset;
    return rest >= 0 && rest <= kCbrSlack;
}

bool StreamHeadFiguresPossible(const FrameHeader &header, int32_t startDelay, int32_t endPadding) {
    // Layer II only ever receives the fixed delay from ReadStreamHead.
    if (header.layer != 3) return startDelay == kLayer2Delay && endPadding == 0;
    // Without a tag MPEG-1 starts 576 samples earlier; a tag adds up to kMaxEncoderSamples.
    const int32_t least = SamplesPerFrame(header) + kDecoderDelay - (header.lsf == 0 ? 576 : 0);
    const int32_t most = SamplesPerFrame(header) + kDecoderDelay + kMaxEncoderSamples;
    // The padding cap is lower by kDecoderDelay because ReadStreamHead subtracts that from the
    // tag's padding.
    return startDelay >= least && startDelay <= most && endPadding >= 0 &&
           endPadding <= kMaxEncoderSamples - kDecoderDelay;
}
