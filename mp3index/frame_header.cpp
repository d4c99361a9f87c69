// MPEG audio frame header decoding. Only Layer II and Layer III frames with a table bitrate are
// usable for indexing: free-format frames have no computable length, and Layer I is not carried
// in the files this tool handles.
#include "mp3index/frame_header.h"

constexpr int32_t SampleRateTable[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

constexpr int32_t BitrateTable[2][3][16] = {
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

namespace {

// Bytes of a frame before its padding byte, for each version, layer, bitrate index and sample
// rate index as the header spells them (ten bits): the scan decodes a header per frame, and a
// division per frame was a tenth of a warm run's time. Combinations the decoding refuses hold 0.
struct FrameLengthTable {
    int16_t bytes[4][4][16][4];
};

constexpr FrameLengthTable MakeFrameLengthTable() {
    FrameLengthTable table{};
    for (int version = 0; version < 4; ++version) {
        // The reserved version value is read as MPEG-2.5, as below.
        const int lsf = version == 3 ? 0 : 1;
        const int mpeg25 = (version & 2) ? 0 : 1;
        for (int layerBits = 1; layerBits < 4; ++layerBits) {
            const int layer = 4 - layerBits;
            if (layer != 2 && layer != 3) continue;
            for (int bitrateIndex = 1; bitrateIndex < 15; ++bitrateIndex) {
                for (int rateBits = 0; rateBits < 3; ++rateBits) {
                    const int32_t bitrate = BitrateTable[lsf][layer - 1][bitrateIndex];
                    const int32_t sampleRate = SampleRateTable[rateBits + (mpeg25 ? 6 : lsf * 3)];
                    // Layer III at the low sampling frequencies carries half the samples per
                    // frame (576).
                    const int32_t divisor = layer == 3 ? sampleRate << lsf : sampleRate;
                    table.bytes[version][layerBits][bitrateIndex][rateBits] =
                        (int16_t)(bitrate * 144000 / divisor);
                }
            }
        }
    }
    return table;
}

constexpr FrameLengthTable kFrameLengths = MakeFrameLengthTable();

// DecodeFrameHeader's verdict and length for each value of header bits 20..9 (a test holds the
// two together over every value).
struct HeaderBitsLengths {
    int16_t bytes[4096];
};

constexpr HeaderBitsLengths MakeHeaderBitsLengths() {
    HeaderBitsLengths table{};
    for (uint32_t bits = 0; bits < 4096; ++bits) {
        const uint32_t word = bits << 9;
        const uint32_t layerBits = HeaderLayerBits(word);
        const uint32_t bitrateIndex = (word >> 12) & 15u;
        const uint32_t rateBits = HeaderSampleRateBits(word);
        if (rateBits == 3 || bitrateIndex == 0 || bitrateIndex == 15) continue;
        if (layerBits != 1 && layerBits != 2) continue;  // Layer III and Layer II
        const int32_t length =
            kFrameLengths.bytes[HeaderVersionBits(word)][layerBits][bitrateIndex][rateBits] +
            (int32_t)((word >> 9) & 1u);
        table.bytes[bits] = (int16_t)(length > 4 ? length : 0);
    }
    return table;
}

constexpr HeaderBitsLengths kHeaderBitsLengths = MakeHeaderBitsLengths();

}  // namespace

const int16_t *const FrameLengthByHeaderBits = kHeaderBitsLengths.bytes;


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

    header->bodyLength =
        kFrameLengths.bytes[version][HeaderLayerBits(word)][header->bitrateIndex][rateBits] +
        header->paddingBit - 4;
    return header->bodyLength > 0 ? 1 : 0;
}
