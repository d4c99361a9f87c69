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
