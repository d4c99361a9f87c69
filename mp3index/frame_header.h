// MPEG audio frame headers: the only place where header bits are interpreted.
#pragma once

#include <cstdint>

struct FrameHeader {
    int32_t channels;
    int32_t lsf;
    int32_t mpeg25;
    int32_t layer;
    int32_t crcProtected;
    int32_t bitrateIndex;
    int32_t sampleRateIndex;
    int32_t paddingBit;
    int32_t privateBit;
    int32_t channelMode;
    int32_t modeExtension;
    int32_t copyrightBit;
    int32_t originalBit;
    int32_t emphasis;
    int32_t bodyLength;
};

extern const int32_t SampleRateTable[9];
extern const int32_t BitrateTable[2][3][16];

// 1 when `word` (big-endian from the frame's first four bytes) is a usable Layer II/III header.
int DecodeFrameHeader(FrameHeader *header, uint32_t word);

// The whole length of the frame that `word` starts (header included) when DecodeFrameHeader
// accepts the word, else 0: one table look-up, for the scan's run of frames that follow each
// other, where only the length is needed.
extern const int16_t *const FrameLengthByHeaderBits;
inline int32_t FrameLengthOfHeader(uint32_t word) {
    if ((word & 0xFFE00000u) != 0xFFE00000u) return 0;
    // Version, layer, protection, bitrate, sample rate and padding: bits 20..9.
    return FrameLengthByHeaderBits[(word >> 9) & 0xFFFu];
}

// Bytes of Layer III side information after the header (and its CRC): 32 or 17 for MPEG-1
// stereo or mono, 17 or 9 for MPEG-2 and MPEG-2.5.
inline int32_t SideInfoSize(const FrameHeader &header) {
    if (header.lsf == 0) return header.channels == 1 ? 17 : 32;
    return header.channels == 1 ? 9 : 17;
}

// Raw fields of a header word, for comparing candidates before they are decoded.
constexpr uint32_t HeaderVersionBits(uint32_t word) { return (word >> 19) & 3u; }  // 20..19
constexpr uint32_t HeaderLayerBits(uint32_t word) { return (word >> 17) & 3u; }    // 18..17
constexpr uint32_t HeaderSampleRateBits(uint32_t word) { return (word >> 10) & 3u; }
constexpr uint32_t HeaderChannelMode(uint32_t word) { return (word >> 6) & 3u; }
inline bool HeaderIsMono(uint32_t word) { return HeaderChannelMode(word) == 3u; }

// Whether two header words can belong to one stream: the same version, layer and sample rate,
// and both mono or both not. Bitrate, padding and the other bits may change from frame to frame.
inline bool SameStreamHeaders(uint32_t a, uint32_t b) {
    return HeaderVersionBits(a) == HeaderVersionBits(b) &&
           HeaderLayerBits(a) == HeaderLayerBits(b) &&
           HeaderSampleRateBits(a) == HeaderSampleRateBits(b) && HeaderIsMono(a) == HeaderIsMono(b);
}
