/*
 * Builds synthetic MPEG audio streams in memory. HeaderWord packs a FrameShape into the 32-bit
 * frame header, and FrameLength sizes the frame. Stream::Frame appends a zeroed frame carrying
 * that header and records its offset, which XingTag then needs to place tag fields inside a frame
 * that is already present. Id3v2, Junk and Raw append other bytes, Put and Truncate change bytes
 * already in place, and WriteBytes saves the buffer to a file.
 */
#include "tests/mp3_synth.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace synth {
namespace {

const int kMpeg1Layer2[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
const int kMpeg1Layer3[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
const int kLsfLayers23[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// Looks up kbps at indexes 1 to 14 of the table for the version and layer; 0 means no match, which
// is the free-format index.
int BitrateIndex(const FrameShape &shape) {
    const int *list = shape.version != Mpeg1 ? kLsfLayers23
                      : shape.layer == 2     ? kMpeg1Layer2
                                            : kMpeg1Layer3;
    for (int i = 1; i < 15; ++i) {
        if (list[i] == shape.kbps) return i;
    }
    return 0;
}

// The row is the Version enum value (Mpeg1 0, Mpeg2 1, Mpeg25 2); a rate not in the row gives 3,
// the reserved code.
int RateBits(const FrameShape &shape) {
    static const int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000},
                                     {11025, 12000, 8000}};
    for (int i = 0; i < 3; ++i) {
        if (kRates[shape.version][i] == shape.sampleRate) return i;
    }
    return 3;
}

// Grows the buffer with zeros first, so XingTag can write past the current end.
void PutBigEndian(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
    if (bytes.size() < at + 4) bytes.resize(at + 4, 0);
    bytes[at] = (uint8_t)(value >> 24);
    bytes[at + 1] = (uint8_t)(value >> 16);
    bytes[at + 2] = (uint8_t)(value >> 8);
    bytes[at + 3] = (uint8_t)value;
}

void PutByte(std::vector<uint8_t> &bytes, size_t at, uint8_t value) {
    if (bytes.size() < at + 1) bytes.resize(at + 1, 0);
    bytes[at] = value;
}

}  // namespace

uint32_t HeaderWord(const FrameShape &shape) {
    // For the default shape (MPEG-1, Layer III, 128 kbps, 44100 Hz, stereo, no CRC), this gives
    // 0xFFFB9040. The protection bit is 1 when there is no CRC, and the channel mode is 3 for
    // mono.
    const uint32_t versionBits = shape.version == Mpeg1 ? 3u : shape.version == Mpeg2 ? 2u : 0u;
    const uint32_t layerBits = (uint32_t)(4 - shape.layer);
    return 0xFFE00000u | versionBits << 19 | layerBits << 17 | (shape.crc ? 0u : 1u) << 16 |
           (uint32_t)BitrateIndex(shape) << 12 | (uint32_t)RateBits(shape) << 10 |
           (shape.padding ? 1u : 0u) << 9 | (shape.mono ? 3u : 1u) << 6;
}

int FrameLength(const FrameShape &shape) {
    // 1152 samples per frame, or 576 for Layer III at the low sampling frequencies.
    const int samples = shape.layer == 3 && shape.version != Mpeg1 ? 576 : 1152;
    // The samples are divided by 8 before the multiply, so 1152 becomes 144: 144*128*1000/44100
    // truncates to 417, or 418 with padding.
    return samples / 8 * shape.kbps * 1000 / shape.sampleRate + (shape.padding ? 1 : 0);
}

uint32_t Stream::Frame(const FrameShape &shape) {
    const uint32_t offset = (uint32_t)bytes.size();
    bytes.resize(offset + (size_t)FrameLength(shape), 0);
    PutBigEndian(bytes, offset, HeaderWord(shape));
    frameOffsets.push_back(offset);
    return offset;
}

void Stream::Frames(const FrameShape &shape, int count) {
    for (int i = 0; i < count; ++i) Frame(shape);
}

void Stream::Junk(size_t count, uint8_t value) { bytes.insert(bytes.end(), count, value); }

void Stream::Raw(const std::vector<uint8_t> &data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
}

void Stream::Put(size_t at, const std::vector<uint8_t> &data) {
    for (size_t i = 0; i < data.size(); ++i) bytes.at(at + i) = data[i];
}

// The size is synchsafe, 7 bits per byte: 1000 gives 00 00 07 68, and bits above 28 are dropped. A
// footer is added only for v4 with flag 0x10.
void Stream::Id3v2(uint32_t bodySize, uint8_t majorVersion, uint8_t flags) {
    const uint8_t header[10] = {'I', 'D', '3', majorVersion, 0, flags,
                                (uint8_t)((bodySize >> 21) & 0x7F),
                                (uint8_t)((bodySize >> 14) & 0x7F),
                                (uint8_t)((bodySize >> 7) & 0x7F), (uint8_t)(bodySize & 0x7F)};
    bytes.insert(bytes.end(), header, header + 10);
    bytes.insert(bytes.end(), bodySize, 0x00);
    if (majorVersion == 4 && (flags & 0x10)) {
        const uint8_t footer[10] = {'3', 'D', 'I', 4, 0, flags, header[6], header[7], header[8],
                                    header[9]};
        bytes.insert(bytes.end(), footer, footer + 10);
    }
}

void Stream::XingTag(uint32_t frameStart, const FrameShape &shape, const XingSpec &tag) {
    int sideInfo;
    if (shape.version == Mpeg1) {
        sideInfo = shape.mono ? 17 : 32;
    } else {
        sideInfo = shape.mono ? 9 : 17;
    }
    // The tag starts after the 4-byte header and the side information. For MPEG-1 stereo at
    // frameStart 0, the id lands at 36 and the flags at 40.
    size_t at = frameStart + 4 + (size_t)sideInfo;
    for (int i = 0; i < 4; ++i) PutByte(bytes, at + (size_t)i, (uint8_t)tag.id[i]);
    PutBigEndian(bytes, at + 4, tag.flags);
    size_t field = at + 8;
    // Only the frame count is written. The byte count, table of contents and quality are skipped,
    // so with flags 0x0F the LAME text starts at 156.
    if (tag.flags & 1u) {
        PutBigEndian(bytes, field, tag.frames);
        field += 4;
    }
    if (tag.flags & 2u) field += 4;
    if (tag.flags & 4u) field += 100;
    if (tag.flags & 8u) field += 4;
    // LAME extension: e0..e8 version text, e9 method, e21..e23 delay and padding.
    const char *version = tag.lameDot ? "LAME3.100" : "LAMEX3100";
    for (size_t i = 0; i < 9; ++i) PutByte(bytes, field + i, (uint8_t)version[i]);
    PutByte(bytes, field + 9, (uint8_t)(0x30 | (tag.vbrMethod & 15)));
    // Two 12-bit values span three bytes: delay 576 and padding 1000 give 24 03 E8.
    PutByte(bytes, field + 21, (uint8_t)(tag.delay >> 4));
    PutByte(bytes, field + 22, (uint8_t)((tag.delay & 15) << 4 | ((tag.padding >> 8) & 15)));
    PutByte(bytes, field + 23, (uint8_t)(tag.padding & 0xFF));
}

bool WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    // Reports the stream state after the truncating write.
    return (bool)out;
}


}  // namespace synth
