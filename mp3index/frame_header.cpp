// MPEG audio frame header decoding. Only Layer II and Layer III frames with a table bitrate are
// usable for indexing: free-format frames have no computable length, and Layer I is not carried
// in the files this tool handles.
#include "mp3index/frame_header.h"

const int32_t SampleRateTable[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

const int32_t BitrateTable[2][3][16] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
};

int DecodeFrameHeader(FrameHeader *header, uint32_t word) {
    if ((word & 0xFFE00000u) != 0xFFE00000u) return 0;

    const uint32_t version = HeaderVersionBits(word);
    if (version & 2u) {
        header->mpeg25 = 0;
        header->lsf = (version & 1u) ? 0 : 1;
    } else {
        // The reserved version value is read as MPEG-2.5 rather than refused.
        header->lsf = 1;
        header->mpeg25 = 1;
    }
    header->layer = 4 - (int32_t)HeaderLayerBits(word);

    const int32_t rateBits = (int32_t)HeaderSampleRateBits(word);
    if (rateBits == 3) return 0;
    header->sampleRateIndex = rateBits + (header->mpeg25 ? 6 : header->lsf * 3);
    header->crcProtected = (word & (1u << 16)) ? 0 : 1;
    header->bitrateIndex = (int32_t)((word >> 12) & 15u);
    header->paddingBit = (int32_t)((word >> 9) & 1u);
    header->privateBit = (int32_t)((word >> 8) & 1u);
    header->channelMode = (int32_t)HeaderChannelMode(word);
    header->modeExtension = (int32_t)((word >> 4) & 3u);
    header->copyrightBit = (int32_t)((word >> 3) & 1u);
    header->originalBit = (int32_t)((word >> 2) & 1u);
    header->emphasis = (int32_t)(word & 3u);
    header->channels = header->channelMode == 3 ? 1 : 2;

    if (header->bitrateIndex == 0 || header->bitrateIndex == 15) return 0;
    if (header->layer != 2 && header->layer != 3) return 0;

    const int32_t bitrate = BitrateTable[header->lsf][header->layer - 1][header->bitrateIndex];
    const int32_t sampleRate = SampleRateTable[header->sampleRateIndex];
    // Layer III at the low sampling frequencies carries half the samples per frame (576).
    const int32_t divisor = header->layer == 3 ? sampleRate << header->lsf : sampleRate;
    header->bodyLength = bitrate * 144000 / divisor + header->paddingBit - 4;
    return header->bodyLength > 0 ? 1 : 0;
}
