#include <gtest/gtest.h>

#include <cstring>

#include "mp3index/frame_header.h"
#include "tests/mp3_synth.h"

namespace {

uint32_t Word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint32_t)a << 24 | (uint32_t)b << 16 | (uint32_t)c << 8 | d;
}

struct GoodHeader {
    uint32_t word;
    int bodyLength, channels, lsf, mpeg25, layer, sampleRateIndex, crcProtected;
};

TEST(FrameHeader, DecodesUsableHeaders) {
    const GoodHeader cases[] = {
        // MPEG-1 Layer III 128 kbit/s 44100 Hz joint stereo, without and with padding.
        {Word(0xFF, 0xFB, 0x90, 0x64), 413, 2, 0, 0, 3, 0, 0},
        {Word(0xFF, 0xFB, 0x92, 0x64), 414, 2, 0, 0, 3, 0, 0},
        // The smallest frame: MPEG-2 Layer III 8 kbit/s 24000 Hz mono.
        {Word(0xFF, 0xF3, 0x14, 0xC4), 20, 1, 1, 0, 3, 4, 0},
        // MPEG-2.5 at 12000 Hz, and the reserved version bits read the same way.
        {Word(0xFF, 0xE3, 0x14, 0xC4), 44, 1, 1, 1, 3, 7, 0},
        {Word(0xFF, 0xEB, 0x14, 0xC4), 44, 1, 1, 1, 3, 7, 0},
        // MPEG-1 Layer II 128 kbit/s 44100 Hz: the CRC lies inside the length.
        {Word(0xFF, 0xFC, 0x80, 0x04), 413, 2, 0, 0, 2, 0, 1},
        {Word(0xFF, 0xFD, 0x80, 0x04), 413, 2, 0, 0, 2, 0, 0},
        // Largest frame: MPEG-1 Layer II 384 kbit/s 32000 Hz with padding.
        {Word(0xFF, 0xFD, 0xEA, 0x00), 1725, 2, 0, 0, 2, 2, 0},
        // MPEG-2 Layer II is not halved like Layer III: 160 kbit/s at 16000 Hz.
        {Word(0xFF, 0xF5, 0xE8, 0xC0), 1436, 1, 1, 0, 2, 5, 0},
        // MPEG-1 Layer III 320 kbit/s 32000 Hz with padding: the 1441-byte frame.
        {Word(0xFF, 0xFB, 0xEA, 0x00), 1437, 2, 0, 0, 3, 2, 0},
        // MPEG-2.5 at 160 kbit/s 8000 Hz with padding: Layer III halves the length, Layer II
        // gives the largest frame of all (2881 bytes).
        {Word(0xFF, 0xE3, 0xEA, 0x00), 1437, 2, 1, 1, 3, 8, 0},
        {Word(0xFF, 0xE5, 0xEA, 0x00), 2877, 2, 1, 1, 2, 8, 0},
    };
    for (const GoodHeader &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        FrameHeader h = {};
        ASSERT_EQ(DecodeFrameHeader(&h, c.word), 1);
        EXPECT_EQ(h.bodyLength, c.bodyLength);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.lsf, c.lsf);
        EXPECT_EQ(h.mpeg25, c.mpeg25);
        EXPECT_EQ(h.layer, c.layer);
        EXPECT_EQ(h.sampleRateIndex, c.sampleRateIndex);
        EXPECT_EQ(h.crcProtected, c.crcProtected);
    }
}

TEST(FrameHeader, SplitsTheRemainingBits) {
    struct Case {
        uint32_t word;
        int bitrateIndex, padding, privateBit, channelMode, modeExtension, copyright, original,
            emphasis, channels;
    };
    const Case cases[] = {
        // Bitrate index 9, padding, private, dual channel (2), mode extension 1, copyright,
        // original, emphasis 3.
        {Word(0xFF, 0xFB, 0x93, 0x9F), 9, 1, 1, 2, 1, 1, 1, 3, 2},
        // Neighbouring fields told apart: padding without private, mode extension 2 without
        // copyright, original without emphasis, joint stereo.
        {Word(0xFF, 0xFB, 0xA2, 0x64), 10, 1, 0, 1, 2, 0, 1, 0, 2},
        // Private without padding, copyright with mode extension 0, emphasis 1, mono.
        {Word(0xFF, 0xFB, 0x51, 0xC9), 5, 0, 1, 3, 0, 1, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        FrameHeader h = {};
        ASSERT_EQ(DecodeFrameHeader(&h, c.word), 1);
        EXPECT_EQ(h.bitrateIndex, c.bitrateIndex);
        EXPECT_EQ(h.paddingBit, c.padding);
        EXPECT_EQ(h.privateBit, c.privateBit);
        EXPECT_EQ(h.channelMode, c.channelMode);
        EXPECT_EQ(h.modeExtension, c.modeExtension);
        EXPECT_EQ(h.copyrightBit, c.copyright);
        EXPECT_EQ(h.originalBit, c.original);
        EXPECT_EQ(h.emphasis, c.emphasis);
        EXPECT_EQ(h.channels, c.channels);
    }
}

TEST(FrameHeader, RefusesUnusableHeaders) {
    const uint32_t refused[] = {
        Word(0xFF, 0xFF, 0x90, 0x00),  // Layer I
        Word(0xFF, 0xF9, 0x90, 0x00),  // reserved layer
        Word(0xFF, 0xFB, 0x00, 0x64),  // free format
        Word(0xFF, 0xFB, 0xF0, 0x64),  // forbidden bitrate index
        Word(0xFF, 0xFB, 0x9C, 0x64),  // reserved sample rate
        Word(0xFF, 0xDF, 0xFF, 0xFF),  // one sync bit clear
        Word(0x7F, 0xFB, 0x90, 0x64),
        Word(0xFF, 0xE0, 0x00, 0x00),  // passes the sync test, then free format
        0u,
    };
    for (uint32_t word : refused) {
        FrameHeader h = {};
        EXPECT_EQ(DecodeFrameHeader(&h, word), 0) << std::hex << word;
    }
}

TEST(FrameHeader, LeavesTheRecordAloneWithoutSync) {
    FrameHeader h;
    std::memset(&h, 0x5A, sizeof h);
    FrameHeader before = h;
    EXPECT_EQ(DecodeFrameHeader(&h, Word(0xFF, 0xDF, 0xFF, 0xFF)), 0);
    EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
}

// Every usable header's length agrees with the frame lengths the test stream builder derives
// from the published tables, and stays within 24..2881 bytes.
TEST(FrameHeader, LengthsAgreeWithTheStreamBuilder) {
    const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    int checked = 0;
    for (int version = 0; version < 3; ++version) {
        for (int layer = 2; layer <= 3; ++layer) {
            for (int rate = 0; rate < 3; ++rate) {
                for (int index = 1; index < 15; ++index) {
                    for (int padding = 0; padding < 2; ++padding) {
                        synth::FrameShape shape;
                        shape.version = (synth::Version)version;
                        shape.layer = layer;
                        shape.sampleRate = rates[version][rate];
                        shape.padding = padding != 0;
                        shape.kbps = BitrateTable[version == 0 ? 0 : 1][layer - 1][index];
                        FrameHeader h = {};
                        ASSERT_EQ(DecodeFrameHeader(&h, synth::HeaderWord(shape)), 1);
                        EXPECT_EQ(h.bitrateIndex, index);
                        EXPECT_EQ(h.bodyLength + 4, synth::FrameLength(shape));
                        EXPECT_GE(h.bodyLength + 4, 24);
                        EXPECT_LE(h.bodyLength + 4, 2881);
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_EQ(checked, 3 * 2 * 3 * 14 * 2);
}

// Which header words a stream may mix: version, layer, sample rate and being mono or not stay
// fixed; the rest may change from frame to frame.
TEST(FrameHeader, SameStreamHeaders) {
    const uint32_t base = 0xFFFB9064u;  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo
    struct Case {
        uint32_t other;
        bool same;
        const char *what;
    };
    const Case cases[] = {
        {0xFFFB9064u, true, "itself"},
        {0xFFFAE274u, true, "CRC, bitrate, padding, private bit, mode extension"},
        {0xFFFB908Fu, true, "dual channel, copyright, original, emphasis"},
        {0xFFF39064u, false, "MPEG-2"},
        {0xFFFD9064u, false, "Layer II"},
        {0xFFFB9464u, false, "48000 Hz"},
        {0xFFFB90C4u, false, "mono"},
        {0xFFE3C4C4u, false, "MPEG-2.5"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SameStreamHeaders(base, c.other), c.same) << c.what;
        EXPECT_EQ(SameStreamHeaders(c.other, base), c.same) << c.what;
    }
    // The reserved version value decodes as MPEG-2.5 but is not the same stream as MPEG-2.5.
    EXPECT_FALSE(SameStreamHeaders(0xFFE314C4u, 0xFFEB14C4u));
    EXPECT_TRUE(SameStreamHeaders(0xFFE314C4u, 0xFFE386C4u));  // bitrate and padding differ
}

// The scan's shortcut for frames that follow each other must accept exactly the words that the
// full decoding accepts, with the same length: every value of the bits that decide both, each
// with other bits around it, and with the sync bits cut.
TEST(FrameHeader, LengthLookUpAgreesWithTheDecoding) {
    const uint32_t others[] = {0x000u, 0x1FFu, 0x0C4u, 0x13Bu};  // bits 8..0
    const uint32_t syncs[] = {0xFFE00000u, 0xFFC00000u, 0x7FE00000u, 0xEFE00000u};
    for (uint32_t sync : syncs) {
        for (uint32_t bits = 0; bits < 4096; ++bits) {
            for (uint32_t low : others) {
                const uint32_t word = sync | bits << 9 | low;
                FrameHeader header = {};
                const int32_t expected =
                    DecodeFrameHeader(&header, word) ? header.bodyLength + 4 : 0;
                ASSERT_EQ(FrameLengthOfHeader(word), expected) << std::hex << word;
            }
        }
    }
}

}  // namespace
