// The stream scan on synthesised streams, written to real files and read through the reader
// set-ups the tool uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fileio/file_reader.h"
#include "mp3index/frame_header.h"
#include "mp3index/index_file.h"
#include "mp3index/run_flags.h"
#include "mp3index/scan_window.h"
#include "mp3index/seek_index.h"
#include "mp3index/stream_scan.h"
#include "tests/mp3_synth.h"
#include "tests/scan_harness.h"
#include "tests/scratch_dir.h"

namespace {

using synth::FrameShape;
using synth::Stream;
using synth::XingSpec;

FrameShape Shape(synth::Version version, int layer, int kbps, int rate, bool mono = false) {
    FrameShape s;
    s.version = version;
    s.layer = layer;
    s.kbps = kbps;
    s.sampleRate = rate;
    s.mono = mono;
    return s;
}

const FrameShape kMpeg1 = Shape(synth::Mpeg1, 3, 128, 44100);

class StreamScan : public testing::TestWithParam<ReaderSetup> {
protected:
    // Writes the stream to a file of its own and scans it.
    ScanOutcome Scan(const Stream &stream, bool writeIndex = false) {
        path_ = (dir_.Path() / ("s" + std::to_string(files_++) + ".mp3")).string();
        EXPECT_TRUE(synth::WriteBytes(path_, stream.bytes));
        return ScanFile(path_, GetParam(), writeIndex);
    }

    ScratchDir dir_;
    std::string path_;
    int files_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Readers, StreamScan,
                         testing::Values(kToolReader, kSmallBlockReader, kSyncReader,
                                         kUnbufferedSyncReader, kToolReaderWithoutRing),
                         [](const testing::TestParamInfo<ReaderSetup> &info) {
                             return std::string(info.param.name);
                         });

struct TagCase {
    const char *what;
    FrameShape shape;
    XingSpec tag;
    int32_t startDelay, endPadding;
    StreamKind streamKind;
};

XingSpec Tag(const char *id, int method, int delay, int padding, bool dot = true,
             uint32_t flags = 0x0F) {
    XingSpec t;
    t.id = id;
    t.vbrMethod = method;
    t.delay = delay;
    t.padding = padding;
    t.lameDot = dot;
    t.flags = flags;
    t.frames = 29;
    return t;
}

TEST_P(StreamScan, ReadsDelayPaddingAndKindFromTheTag) {
    const FrameShape mono1 = Shape(synth::Mpeg1, 3, 64, 48000, true);
    const FrameShape mpeg2 = Shape(synth::Mpeg2, 3, 64, 22050);
    const FrameShape mono2 = Shape(synth::Mpeg2, 3, 64, 24000, true);
    const FrameShape mpeg25 = Shape(synth::Mpeg25, 3, 64, 12000);
    const TagCase cases[] = {
        {"vbr", kMpeg1, Tag("Xing", 4, 576, 1000), 2257, 471, StreamKind::Vbr},
        {"delay above 3200", kMpeg1, Tag("Xing", 4, 3201, 1000), 1681, 0, StreamKind::Vbr},
        {"padding above 3200", kMpeg1, Tag("Xing", 4, 576, 3201), 2257, 0, StreamKind::Vbr},
        {"padding below 529", kMpeg1, Tag("Xing", 4, 0, 100), 1681, 0, StreamKind::Vbr},
        {"largest accepted", kMpeg1, Tag("Xing", 4, 3200, 3200), 4881, 2671, StreamKind::Vbr},
        {"method 1", kMpeg1, Tag("Xing", 1, 576, 1000), 2257, 471, StreamKind::Cbr},
        {"method 8", kMpeg1, Tag("Xing", 8, 576, 1000), 2257, 471, StreamKind::Cbr},
        {"method 2", kMpeg1, Tag("Xing", 2, 576, 1000), 2257, 471, StreamKind::Abr},
        {"method 9", kMpeg1, Tag("Xing", 9, 576, 1000), 2257, 471, StreamKind::Abr},
        {"method 3", kMpeg1, Tag("Xing", 3, 576, 1000), 2257, 471, StreamKind::Vbr},
        {"method 6", kMpeg1, Tag("Xing", 6, 576, 1000), 2257, 471, StreamKind::Vbr},
        {"method 7", kMpeg1, Tag("Xing", 7, 576, 1000), 2257, 471, StreamKind::Unknown},
        {"method 0", kMpeg1, Tag("Xing", 0, 576, 1000), 2257, 471, StreamKind::Unknown},
        // Without the '.' of a LAME version the method is not read; the delay still is.
        {"no lame dot", kMpeg1, Tag("Xing", 4, 576, 1000, false), 2257, 471, StreamKind::Unknown},
        {"info", kMpeg1, Tag("Info", 4, 576, 1000), 2257, 471, StreamKind::Cbr},
        // Optional fields shift the LAME extension.
        {"no optional fields", kMpeg1, Tag("Xing", 4, 576, 1000, true, 0), 2257, 471,
         StreamKind::Vbr},
        {"toc only", kMpeg1, Tag("Xing", 4, 100, 600, true, 4), 1781, 71, StreamKind::Vbr},
        {"high flag bits ignored", kMpeg1, Tag("Xing", 4, 576, 1000, true, 0xF1), 2257, 471,
         StreamKind::Vbr},
        // Side information sizes: MPEG-1 mono, MPEG-2 stereo and mono, MPEG-2.5.
        {"mpeg1 mono", mono1, Tag("Xing", 4, 576, 1000), 2257, 471, StreamKind::Vbr},
        {"mpeg2", mpeg2, Tag("Xing", 5, 576, 1000), 1681, 471, StreamKind::Vbr},
        {"mpeg2 mono", mono2, Tag("Xing", 2, 576, 1000), 1681, 471, StreamKind::Abr},
        {"mpeg2.5", mpeg25, Tag("Xing", 4, 1000, 3201), 2105, 0, StreamKind::Vbr},
    };
    for (const TagCase &c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        s.Frames(c.shape, 30);
        s.XingTag(0, c.shape, c.tag);
        const ScanOutcome out = Scan(s);
        EXPECT_EQ(out.startDelay, c.startDelay);
        EXPECT_EQ(out.endPadding, c.endPadding);
        EXPECT_EQ(out.streamKind, c.streamKind);
        EXPECT_EQ(out.frameCount, 30);
        if (c.streamKind == StreamKind::Cbr) {
            // The tag's count (29 + the tag frame) accounts for the whole file.
            EXPECT_EQ(out.cbrFrameLength, synth::FrameLength(c.shape));
            EXPECT_TRUE(out.memoryOffsets.empty());
        } else {
            // The tag frame is frame 0 of the index.
            EXPECT_EQ(out.memoryOffsets, s.frameOffsets);
            EXPECT_EQ(out.cbrFrameLength, 0);
        }
    }
}

TEST_P(StreamScan, StreamsWithoutTag) {
    struct Case {
        const char *what;
        FrameShape shape;
        int32_t startDelay;
    };
    const Case cases[] = {
        {"mpeg1 layer III", kMpeg1, 1105},
        {"mpeg2 layer III", Shape(synth::Mpeg2, 3, 32, 16000), 1105},
        {"mpeg2.5 layer III mono", Shape(synth::Mpeg25, 3, 8, 8000, true), 1105},
        {"mpeg1 layer II", Shape(synth::Mpeg1, 2, 192, 48000), 482},
        {"mpeg2 layer II", Shape(synth::Mpeg2, 2, 64, 24000, true), 482},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        s.Frames(c.shape, 25);
        const ScanOutcome out = Scan(s);
        EXPECT_EQ(out.startDelay, c.startDelay);
        EXPECT_EQ(out.endPadding, 0);
        EXPECT_EQ(out.streamKind, StreamKind::Unknown);
        EXPECT_EQ(out.frameCount, 25);
        EXPECT_EQ(out.memoryOffsets, s.frameOffsets);
    }
}

TEST_P(StreamScan, LayerTwoNeverReadsATag) {
    // An "Info" text where a Layer III tag would be does not make a Layer II stream constant.
    const FrameShape layer2 = Shape(synth::Mpeg1, 2, 128, 48000);
    Stream s;
    s.Frames(layer2, 40);
    XingSpec tag = Tag("Info", 1, 576, 1000);
    tag.frames = 39;
    s.XingTag(0, Shape(synth::Mpeg1, 3, 128, 48000), tag);
    const ScanOutcome out = Scan(s, true);
    EXPECT_EQ(out.startDelay, 482);
    EXPECT_EQ(out.endPadding, 0);
    EXPECT_EQ(out.streamKind, StreamKind::Unknown);
    EXPECT_EQ(out.cbrFrameLength, 0);
    EXPECT_EQ(out.frameCount, 40);
    const IndexFileContents file = ReadIndexFile(IndexPathOf(path_));
    EXPECT_EQ(file.offsets, s.frameOffsets);
    EXPECT_EQ(file.startDelay, 482);
}

// Two headers of a small MPEG-2 frame, one frame length apart: a confirmed frame pair for a scan
// that walks through bytes it should have skipped, as cover art in a real tag may hold one.
std::vector<uint8_t> FalseFramePair() {
    const FrameShape small = Shape(synth::Mpeg2, 3, 8, 22050);
    Stream pair;
    pair.Frames(small, 2);
    pair.Truncate(pair.frameOffsets[1] + 4);
    return pair.bytes;
}

TEST_P(StreamScan, SkipsOneLeadingId3v2Tag) {
    struct Case {
        const char *what;
        uint32_t body;
        uint8_t version, flags;
        uint32_t firstFrame;
    };
    const Case cases[] = {
        {"v2.3, 257 bytes", 257, 3, 0, 267},
        {"v2.4 with footer", 257, 4, 0x10, 277},
        {"v2.3 ignores the footer flag", 257, 3, 0x10, 267},
        {"large tag", 70000, 3, 0, 70010},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        s.Id3v2(c.body, c.version, c.flags);
        ASSERT_EQ(s.bytes.size(), c.firstFrame);
        s.Put(30, FalseFramePair());
        s.Frames(kMpeg1, 10);
        const ScanOutcome out = Scan(s);
        EXPECT_EQ(out.memoryOffsets, s.frameOffsets);
        EXPECT_EQ(out.startDelay, 1105);
    }
}

TEST_P(StreamScan, ScansBytesThatOnlyLookLikeAnId3v2Tag) {
    // Each header claims a body (reaching into the first frame) that is no tag body: skipping
    // it would miss the first frame, scanning finds it.
    struct Case {
        const char *what;
        uint8_t header[10];
    };
    const Case cases[] = {
        // Each size byte alone is 0x80 or more, and each of version and revision alone 0xFF:
        // every one of them on its own makes the bytes no tag.
        {"first size byte 0x80", {'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 0}},
        {"second size byte 0x80", {'I', 'D', '3', 3, 0, 0, 0, 0x80, 0, 0}},
        {"third size byte 0x80", {'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0}},
        {"last size byte 0x80", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0x80}},
        {"version 0xFF", {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 0x20}},
        {"revision 0xFF", {'I', 'D', '3', 3, 0xFF, 0, 0, 0, 0, 0x20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        s.Raw(std::vector<uint8_t>(c.header, c.header + 10));
        s.Frames(kMpeg1, 5);
        const ScanOutcome out = Scan(s);
        EXPECT_EQ(out.memoryOffsets, s.frameOffsets);
    }
    // A second tag behind the first is not skipped: its bytes are scanned like junk.
    Stream s;
    s.Id3v2(100);
    s.Id3v2(20);
    const uint32_t first = (uint32_t)s.bytes.size();
    s.Frames(kMpeg1, 5);
    const ScanOutcome out = Scan(s);
    ASSERT_FALSE(out.memoryOffsets.empty());
    EXPECT_EQ(out.memoryOffsets[0], first);
    EXPECT_EQ(out.frameCount, 5);
}

// Only the start of the stream may hold a tag: a tag header further on, in a frame body where a
// new stretch of input begins (every 4096 bytes) or as junk between frames, is scanned over.
TEST_P(StreamScan, TagHeaderLaterInTheStreamIsNoTag) {
    // Its size would take a scan that believed it past the end of the file.
    const std::vector<uint8_t> tagHeader = {'I', 'D', '3', 3, 0, 0, 0x01, 0, 0, 0};
    for (uint32_t leading : {0u, 257u}) {
        SCOPED_TRACE(testing::Message() << "leading tag body " << leading);
        Stream s;
        if (leading != 0) s.Id3v2(leading);
        const size_t start = s.bytes.size();
        s.Frames(kMpeg1, 120);
        // 417-byte frames: no 4096-byte step of the stream falls on a frame header.
        for (size_t at = start + 4096; at + 10 < s.bytes.size(); at += 4096) s.Put(at, tagHeader);
        // Then one behind every second frame, so that the scan stands on one whenever it wants
        // more input after a frame.
        for (int pair = 0; pair < 300; ++pair) {
            s.Raw(tagHeader);
            s.Frames(kMpeg1, 2);
        }
        const ScanOutcome out = Scan(s);
        EXPECT_EQ(out.memoryOffsets, s.frameOffsets);
        EXPECT_EQ(out.frameCount, 720);
    }
}

TEST_P(StreamScan, FirstFrameNeedsAMatchingSuccessor) {
    // Decodable headers that differ in sample rate, in mono-ness, or in layer are no pair.
    const FrameShape others[] = {Shape(synth::Mpeg1, 3, 128, 48000),
                                Shape(synth::Mpeg1, 3, 128, 44100, true),
                                Shape(synth::Mpeg1, 2, 128, 44100)};
    for (const FrameShape &other : others) {
        Stream s;
        s.Frame(kMpeg1);
        s.Frames(other, 6);
        const ScanOutcome out = Scan(s);
        const std::vector<uint32_t> expected(s.frameOffsets.begin() + 1, s.frameOffsets.end());
        EXPECT_EQ(out.memoryOffsets, expected);
    }
    // Bitrate, padding and the other bits may change from frame to frame.
    Stream s;
    FrameShape varied = kMpeg1;
    const int rates[] = {32, 320, 128, 64, 256};
    for (int i = 0; i < 20; ++i) {
        varied.kbps = rates[i % 5];
        varied.padding = i % 3 == 0;
        varied.crc = i % 2 == 0;
        s.Frame(varied);
    }
    EXPECT_EQ(Scan(s).memoryOffsets, s.frameOffsets);
}

TEST_P(StreamScan, JunkBetweenFramesKeepsTrueOffsets) {
    const std::vector<uint8_t> patterns[] = {
        std::vector<uint8_t>(1, 0x00),
        std::vector<uint8_t>(777, 0x00),
        std::vector<uint8_t>(40000, 0xFF),  // longer than one read; Layer I sync everywhere
        {0xFF, 0xFB, 0x90},                 // a header cut short
        {0xFF, 0xF3, 0x90, 0x64},           // an MPEG-2 header inside an MPEG-1 stream
    };
    for (const std::vector<uint8_t> &junk : patterns) {
        SCOPED_TRACE(junk.size());
        Stream s;
        s.Junk(3);
        s.Frames(kMpeg1, 4);
        s.Raw(junk);
        s.Frames(kMpeg1, 4);
        const ScanOutcome out = Scan(s);
        ASSERT_EQ(out.memoryOffsets, s.frameOffsets);
        EXPECT_EQ(out.memoryOffsets[4], out.memoryOffsets[3] + 417 + junk.size());
    }
}

TEST_P(StreamScan, LastFrameCutShortIsNotCounted) {
    for (size_t cut : {1u, 100u, 385u, 416u}) {
        Stream s;
        s.Frames(kMpeg1, 30);
        s.Truncate(s.bytes.size() - cut);
        const ScanOutcome out = Scan(s);
        EXPECT_EQ(out.frameCount, 29) << cut;
        EXPECT_EQ(out.memoryOffsets.size(), 29u) << cut;
    }
}

// The reader hands out its first 64 KiB, then whole blocks (256 KiB as the tool reads): a file
// whose last block holds a single byte ends its last frame there, and that frame is kept.
TEST_P(StreamScan, LastFrameEndingOneByteIntoTheLastBlock) {
    FrameShape padded = kMpeg1;
    padded.padding = true;
    for (int k = 0; k < 3; ++k) {
        const size_t size = 65536 + (size_t)k * 262144 + 1;
        SCOPED_TRACE(size);
        // 417-byte frames, as many of them 418 bytes long as it takes to fill the file exactly.
        const size_t frames = size / 417, longer = size - frames * 417;
        ASSERT_LE(longer, frames);
        Stream s;
        s.Frames(padded, (int)longer);
        s.Frames(kMpeg1, (int)(frames - longer));
        ASSERT_EQ(s.bytes.size(), size);
        EXPECT_EQ(Scan(s).memoryOffsets, s.frameOffsets);
    }
}

TEST_P(StreamScan, ShortLastFrameIsListedWhenWhole) {
    // MPEG-2 Layer III at 24000 Hz: 192-byte frames at 64 kbit/s, 24 bytes at 8 kbit/s, the
    // shortest frame there is (as lame's VBR streams at 22.05/24 kHz often end).
    const FrameShape wide = Shape(synth::Mpeg2, 3, 64, 24000);
    const FrameShape shortest = Shape(synth::Mpeg2, 3, 8, 24000);
    ASSERT_EQ(synth::FrameLength(shortest), 24);
    Stream s;
    s.Frames(wide, 20);
    s.Frame(shortest);
    struct Case {
        size_t cut;   // bytes taken off the end
        size_t listed;
    };
    for (const Case &c : {Case{0, 21}, Case{1, 20}, Case{20, 20}, Case{21, 20}, Case{23, 20}}) {
        SCOPED_TRACE(c.cut);
        Stream cut = s;
        cut.Truncate(s.bytes.size() - c.cut);
        const std::vector<uint32_t> expected(s.frameOffsets.begin(),
                                             s.frameOffsets.begin() + (long)c.listed);
        EXPECT_EQ(Scan(cut).memoryOffsets, expected);
        Scan(cut, true);
        EXPECT_EQ(ReadIndexFile(IndexPathOf(path_)).offsets, expected);
    }
    // A stream of nothing but the shortest frames: every one of them.
    Stream all;
    all.Frames(shortest, 12);
    EXPECT_EQ(Scan(all).memoryOffsets, all.frameOffsets);
}

// A trailing APEv2 tag (header, items, footer) with one binary item, as taggers store a cover
// picture: "Cover Art (Front)", a file name, then the picture's bytes. Some taggers leave the
// header out.
std::vector<uint8_t> ApeTagWithPicture(const std::vector<uint8_t> &picture, bool withHeader = true) {
    auto le32 = [](std::vector<uint8_t> &b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
    };
    std::vector<uint8_t> item;
    const std::string name = "cover.jpg";
    le32(item, (uint32_t)(name.size() + 1 + picture.size()));
    le32(item, 2u << 1);  // binary item
    const char key[] = "Cover Art (Front)";
    item.insert(item.end(), key, key + sizeof key);  // with its terminator
    item.insert(item.end(), name.begin(), name.end());
    item.push_back(0);
    item.insert(item.end(), picture.begin(), picture.end());
    auto block = [&](bool header) {
        std::vector<uint8_t> b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
        le32(b, 2000);
        le32(b, (uint32_t)(item.size() + 32));  // items and footer
        le32(b, 1);
        le32(b, (withHeader ? 0x80000000u : 0u) | (header ? 0x20000000u : 0u));
        b.insert(b.end(), 8, 0);
        return b;
    };
    std::vector<uint8_t> tag = withHeader ? block(true) : std::vector<uint8_t>();
    tag.insert(tag.end(), item.begin(), item.end());
    const std::vector<uint8_t> footer = block(false);
    tag.insert(tag.end(), footer.begin(), footer.end());
    return tag;
}

std::vector<uint8_t> Text(const std::string &text) { return {text.begin(), text.end()}; }

// An ID3v1 tag: "TAG", then title, artist, album, year, comment and genre in 125 bytes.
std::vector<uint8_t> Id3v1Tag() {
    std::vector<uint8_t> tag = Text("TAGtitle");
    tag.resize(128, 0);
    return tag;
}

// Lyrics3: v1 ends at a marker, v2 gives its size (six digits) in front of its end marker.
std::vector<uint8_t> Lyrics3v1(const std::string &lyrics) {
    return Text("LYRICSBEGIN" + lyrics + "LYRICSEND");
}
std::vector<uint8_t> Lyrics3v2(const std::string &lyrics) {
    char field[6];
    std::snprintf(field, sizeof field, "%05zu", lyrics.size());
    const std::string body = "LYRICSBEGINLYR" + std::string(field) + lyrics;
    char size[7];
    std::snprintf(size, sizeof size, "%06zu", body.size());
    return Text(body + size + "LYRICS200");
}

// The same bytes `times` times over.
std::vector<uint8_t> Repeated(const std::vector<uint8_t> &bytes, int times) {
    std::vector<uint8_t> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), bytes.begin(), bytes.end());
    return all;
}

// Writes a little-endian 32-bit value into a tag's bytes.
void PutLe32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = (uint8_t)(value >> (8 * i));
}

// A Lyrics3 v2 tag whose first field claims one byte more than it holds.
std::vector<uint8_t> FieldThatLies(std::vector<uint8_t> tag) {
    tag.at(11 + 7) += 1;  // the last digit of the field size behind "LYRICSBEGIN" and its name
    return tag;
}

// An APEv2 tag without header whose footer says it has one.
std::vector<uint8_t> ClaimingHeader(std::vector<uint8_t> tag) {
    PutLe32(tag, tag.size() - 12, 0x80000000u);
    return tag;
}

TEST_P(StreamScan, HeaderWordsInsideTagDataAreNoFrames) {
    const uint32_t word = synth::HeaderWord(kMpeg1);
    const std::vector<uint8_t> header = {(uint8_t)(word >> 24), (uint8_t)(word >> 16),
                                         (uint8_t)(word >> 8), (uint8_t)word};
    // A picture that holds the stream's own header word, with room for a whole frame behind it.
    std::vector<uint8_t> picture(1500, 0x00);
    std::copy(header.begin(), header.end(), picture.begin() + 200);
    Stream trailing;
    trailing.Frames(kMpeg1, 10);
    trailing.Raw(ApeTagWithPicture(picture));
    EXPECT_EQ(Scan(trailing).memoryOffsets, trailing.frameOffsets);

    // Two files joined: an ID3v2 tag between two runs of frames, whose data holds the header
    // word 50 bytes before the tag ends. Taken for a frame, it would reach into the second run
    // and hide that run's first frame.
    Stream joined;
    joined.Frames(kMpeg1, 10);
    const size_t tagStart = joined.bytes.size();
    joined.Id3v2(300);
    std::copy(header.begin(), header.end(), joined.bytes.begin() + (long)(tagStart + 260));
    joined.Frames(kMpeg1, 10);
    EXPECT_EQ(Scan(joined).memoryOffsets, joined.frameOffsets);

    // Trailing tags whose data holds a header word whose frame would end exactly at the end of
    // the file (32 kbit/s: 104 bytes): the audio ends where the tags begin, not there.
    const FrameShape slow = Shape(synth::Mpeg1, 3, 32, 44100);
    ASSERT_EQ(synth::FrameLength(slow), 104);
    const uint32_t slowWord = synth::HeaderWord(slow);
    const std::vector<uint8_t> slowHeader = {(uint8_t)(slowWord >> 24), (uint8_t)(slowWord >> 16),
                                             (uint8_t)(slowWord >> 8), (uint8_t)slowWord};
    std::vector<uint8_t> id3v1 = Id3v1Tag();
    std::copy(slowHeader.begin(), slowHeader.end(), id3v1.begin() + 128 - 104);
    std::vector<uint8_t> pictureAtTheEnd(1500, 0x00);
    std::copy(slowHeader.begin(), slowHeader.end(), pictureAtTheEnd.end() - (104 - 32));
    for (const std::vector<uint8_t> &tags : {id3v1, ApeTagWithPicture(pictureAtTheEnd)}) {
        Stream s;
        s.Frames(kMpeg1, 10);
        s.Raw(tags);
        EXPECT_EQ(Scan(s).memoryOffsets, s.frameOffsets);
    }
}

// Trailing tags whose sizes lie: each would put the end of the audio right behind a header word
// in tag data, 104 bytes on (a 32 kbit/s frame), after junk. A tag counts only where its own
// fields agree with its size, so none of these words is a frame.
TEST_P(StreamScan, TrailingTagsThatLieGiveNoFalseFrames) {
    const FrameShape slow = Shape(synth::Mpeg1, 3, 32, 44100);
    ASSERT_EQ(synth::FrameLength(slow), 104);
    const uint32_t word = synth::HeaderWord(slow);
    const std::vector<uint8_t> header = {(uint8_t)(word >> 24), (uint8_t)(word >> 16),
                                         (uint8_t)(word >> 8), (uint8_t)word};
    struct Case {
        const char *what;
        Stream stream;
    };
    std::vector<Case> cases;
    {
        // APEv2 without header, whose footer gives a size that begins in its picture.
        Stream s;
        s.Frames(kMpeg1, 10);
        std::vector<uint8_t> tag = ApeTagWithPicture(std::vector<uint8_t>(1500, 0x00), false);
        const size_t claimedStart = 700;
        PutLe32(tag, tag.size() - 20, (uint32_t)(tag.size() - claimedStart));
        std::copy(header.begin(), header.end(), tag.begin() + (long)(claimedStart - 104));
        s.Raw(tag);
        cases.push_back({"APEv2 size into its own picture", s});
    }
    {
        // An appended ID3v2 tag whose footer points inside it, where "ID3" happens to stand.
        Stream s;
        s.Frames(kMpeg1, 10);
        Stream tag;
        tag.Id3v2(600, 4, 0x10);
        const size_t claimedStart = 300;
        const uint32_t body = (uint32_t)(tag.bytes.size() - claimedStart - 20);
        const size_t footer = tag.bytes.size() - 10;
        tag.bytes[footer + 6] = (uint8_t)((body >> 21) & 0x7F);
        tag.bytes[footer + 7] = (uint8_t)((body >> 14) & 0x7F);
        tag.bytes[footer + 8] = (uint8_t)((body >> 7) & 0x7F);
        tag.bytes[footer + 9] = (uint8_t)(body & 0x7F);
        tag.Put(claimedStart, Text("ID3"));
        tag.Put(claimedStart - 104, header);
        s.Raw(tag.bytes);
        cases.push_back({"ID3v2 footer pointing inside its tag", s});
    }
    {
        // A footer-only APEv2 tag whose size reaches back into an ID3v2 tag in mid-file.
        Stream s;
        s.Frames(kMpeg1, 5);
        const size_t tagStart = s.bytes.size();
        s.Id3v2(600);
        s.Frames(kMpeg1, 5);
        std::vector<uint8_t> footer = Text("APETAGEX");
        footer.resize(32, 0);
        PutLe32(footer, 8, 2000);
        const size_t claimedStart = tagStart + 400;
        PutLe32(footer, 12, (uint32_t)(s.bytes.size() + 32 - claimedStart));
        s.Put(claimedStart - 104, header);
        s.Raw(footer);
        cases.push_back({"APEv2 footer reaching into a mid-file ID3v2 tag", s});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Scan(c.stream).memoryOffsets, c.stream.frameOffsets);
    }
}

// Junk before a frame: the frame behind it counts when its successor confirms it, or when it
// ends exactly where the audio data ends: at the end of the file or where the trailing tags
// begin. A lone last frame after junk is listed then, as a decoder plays it.
TEST_P(StreamScan, LastFrameAfterJunkCountsWhereTheAudioEnds) {
    const std::vector<uint8_t> picture(3000, 0xFF);
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    Stream appended;
    appended.Id3v2(300, 4, 0x10);
    struct Case {
        const char *what;
        size_t gap;  // bytes between the frame and the tags
        std::vector<uint8_t> tags;
        bool listed;
    };
    const Case cases[] = {
        {"end of the file", 0, {}, true},
        {"ID3v1", 0, Id3v1Tag(), true},
        {"APEv2 with header", 0, ApeTagWithPicture(picture), true},
        {"APEv2 without header", 0, ApeTagWithPicture(picture, false), true},
        {"APEv2, then ID3v1", 0, join(ApeTagWithPicture(picture), Id3v1Tag()), true},
        {"Lyrics3 v2, then ID3v1", 0, join(Lyrics3v2("[00:01]la la"), Id3v1Tag()), true},
        {"Lyrics3 v1, then ID3v1", 0, join(Lyrics3v1("la la la"), Id3v1Tag()), true},
        {"Lyrics3 v2, then APEv2", 0, join(Lyrics3v2("la"), ApeTagWithPicture(picture)), true},
        // Some taggers leave the header out and keep its flag: the tag begins with its items.
        {"APEv2 that claims a header it lacks", 0, ClaimingHeader(ApeTagWithPicture(picture, false)),
         true},
        // A Lyrics3 v2 tag whose field size does not fill its own size is no tag.
        {"Lyrics3 v2 with a field that lies", 0, FieldThatLies(Lyrics3v2("la la")), false},
        // At most eight tags behind the audio are followed.
        {"eight tags", 0, Repeated(Lyrics3v2("la"), 8), true},
        {"nine tags", 0, Repeated(Lyrics3v2("la"), 9), false},
        {"an appended ID3v2 tag", 0, appended.bytes, true},
        {"one byte before the end", 1, {}, false},
        {"one byte before ID3v1", 1, Id3v1Tag(), false},
        {"one byte before APEv2", 1, ApeTagWithPicture(picture), false},
        {"'TAG' not 128 bytes before the end", 0, join(Id3v1Tag(), {0}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        s.Frames(kMpeg1, 10);
        s.Junk(5);
        s.Frame(kMpeg1);
        s.Junk(c.gap);
        s.Raw(c.tags);
        std::vector<uint32_t> expected = s.frameOffsets;
        if (!c.listed) expected.pop_back();
        EXPECT_EQ(Scan(s).memoryOffsets, expected);
        // Frames that follow each other directly need nothing of the kind.
        Stream direct;
        direct.Frames(kMpeg1, 11);
        direct.Junk(c.gap);
        direct.Raw(c.tags);
        EXPECT_EQ(Scan(direct).memoryOffsets, direct.frameOffsets);
    }
    // The frame's own last bytes look like an APEv2 footer whose one item is not there: no tag,
    // so the audio still ends with the frame (a tag that does not hold is no end at byte 0).
    Stream s;
    s.Frames(kMpeg1, 10);
    s.Junk(5);
    s.Frame(kMpeg1);
    std::vector<uint8_t> footer = Text("APETAGEX");
    footer.resize(32, 0);
    PutLe32(footer, 8, 2000);
    PutLe32(footer, 12, 400);
    PutLe32(footer, 16, 1);
    s.Put(s.bytes.size() - 32, footer);
    EXPECT_EQ(Scan(s).memoryOffsets, s.frameOffsets);
}

// The first frame needs 32 bytes from its start (itself and the next header), wherever it stands:
// a 24-byte frame with 8 bytes of the next behind it, whatever lies before it.
TEST_P(StreamScan, TinyFirstFrameNearTheEndOfTheFile) {
    const FrameShape shortest = Shape(synth::Mpeg2, 3, 8, 24000);
    struct Case {
        const char *what;
        size_t junk;
        uint32_t tagBody;  // a leading ID3v2 tag, when not 0
    };
    const Case cases[] = {{"nothing", 0, 0},       {"one junk byte", 1, 0},
                          {"two junk bytes", 2, 0}, {"seven junk bytes", 7, 0},
                          {"an ID3v2 tag", 0, 20},  {"an ID3v2 tag and junk", 3, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        if (c.tagBody != 0) s.Id3v2(c.tagBody);
        s.Junk(c.junk, 0x11);
        s.Frames(shortest, 2);
        s.Truncate(s.frameOffsets[0] + 32);
        const std::vector<uint32_t> first = {s.frameOffsets[0]};
        EXPECT_EQ(Scan(s).memoryOffsets, first);
        s.Truncate(s.frameOffsets[0] + 31);  // one byte less: no room for the confirmation
        EXPECT_EQ(Scan(s).frameCount, 0);
    }
}

TEST_P(StreamScan, InputWithoutFrames) {
    std::vector<Stream> inputs(6);
    inputs[1].Junk(31, 0xFF);
    inputs[2].Junk(32, 0x00);
    inputs[3].Junk(100000, 0xFF);
    inputs[4].Frame(kMpeg1);  // a single frame: nothing confirms it
    inputs[5].Id3v2(1000);
    inputs[5].Frames(kMpeg1, 3);
    inputs[5].Truncate(1200);  // the tag claims more than the file holds after it
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        const ScanOutcome out = Scan(inputs[i], true);
        EXPECT_EQ(out.frameCount, 0);
        EXPECT_EQ(out.startDelay, 0);
        EXPECT_EQ(out.endPadding, 0);
        EXPECT_EQ(out.streamKind, StreamKind::Unknown);
        EXPECT_TRUE(out.memoryOffsets.empty());
        EXPECT_FALSE(FileExists(IndexPathOf(path_)));
    }
}

TEST_P(StreamScan, TagThatDoesNotFitTheDataIsNoTag) {
    // 144-byte frames whose tag, with all optional fields, reaches 180 bytes from the frame
    // start, into the second frame. A file cut before that end has no tag; one byte more and
    // the tag is read.
    const FrameShape small = Shape(synth::Mpeg1, 3, 32, 32000);
    Stream s;
    s.Frames(small, 2);
    s.XingTag(0, small, Tag("Info", 4, 576, 1000));
    for (size_t size : {176u, 179u, 180u, 288u}) {
        SCOPED_TRACE(size);
        Stream cut = s;
        cut.Truncate(size);
        const ScanOutcome out = Scan(cut);
        const bool fits = size >= 180;
        EXPECT_EQ(out.startDelay, fits ? 2257 : 1105);
        EXPECT_EQ(out.endPadding, fits ? 471 : 0);
        EXPECT_EQ(out.streamKind, fits ? StreamKind::Cbr : StreamKind::Unknown);
        EXPECT_EQ(out.frameCount, size == 288 ? 2 : 1);
    }
}

TEST_P(StreamScan, AbsurdTagFrameCounts) {
    // Counts that cannot describe the file never give the constant-bitrate geometry.
    for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFEu, 0u}) {
        SCOPED_TRACE(count);
        Stream s;
        s.Frames(kMpeg1, 12);
        XingSpec tag = Tag("Info", 1, 576, 1000);
        tag.frames = count;
        s.XingTag(0, kMpeg1, tag);
        const ScanOutcome out = Scan(s);
        EXPECT_EQ(out.cbrFrameLength, 0);
        EXPECT_EQ(out.frameCount, 12);
        EXPECT_EQ(out.memoryOffsets, s.frameOffsets);
        EXPECT_EQ(out.streamKind, StreamKind::Cbr);
    }
}

Stream CbrStream(int frames, uint32_t tagCount, size_t tail) {
    const FrameShape shape = Shape(synth::Mpeg1, 3, 128, 48000);  // 384-byte frames
    Stream s;
    s.Frames(shape, frames);
    XingSpec tag = Tag("Info", 1, 576, 1000);
    tag.frames = tagCount;
    s.XingTag(0, shape, tag);
    s.Junk(tail, 0x00);
    return s;
}

TEST_P(StreamScan, ConstantBitrateGeometry) {
    struct Case {
        size_t tail;
        bool geometry;
    };
    for (const Case &c : {Case{128, true}, Case{0, true}, Case{1024, true}, Case{1025, false}}) {
        SCOPED_TRACE(c.tail);
        const Stream s = CbrStream(1000, 999, c.tail);
        const ScanOutcome out = Scan(s, true);
        EXPECT_EQ(out.startDelay, 2257);
        EXPECT_EQ(out.endPadding, 471);
        EXPECT_EQ(out.streamKind, StreamKind::Cbr);
        EXPECT_EQ(out.frameCount, 1000);
        if (c.geometry) {
            EXPECT_EQ(out.cbrFirstFrameOffset, 0);
            EXPECT_EQ(out.cbrFrameLength, 384);
            EXPECT_TRUE(out.memoryOffsets.empty());
            EXPECT_FALSE(FileExists(IndexPathOf(path_)));
        } else {
            EXPECT_EQ(out.cbrFrameLength, 0);
            EXPECT_EQ(ReadIndexFile(IndexPathOf(path_)).offsets, s.frameOffsets);
        }
    }
    // A tag count that overshoots the file, and one far short of it.
    EXPECT_EQ(Scan(CbrStream(1000, 1000, 0), true).cbrFrameLength, 0);
    EXPECT_EQ(Scan(CbrStream(1000, 990, 0), true).cbrFrameLength, 0);

    // The geometry starts where the tag frame is, behind an ID3v2 tag.
    Stream tagged;
    tagged.Id3v2(500);
    const Stream body = CbrStream(100, 99, 200);
    tagged.Raw(body.bytes);
    const ScanOutcome out = Scan(tagged, true);
    EXPECT_EQ(out.cbrFirstFrameOffset, 510);
    EXPECT_EQ(out.cbrFrameLength, 384);
    EXPECT_EQ(out.frameCount, 100);
}

TEST_P(StreamScan, ForceCbrIndexWritesTheTable) {
    ForceCbrIndex = true;
    const Stream s = CbrStream(1000, 999, 128);
    const ScanOutcome out = Scan(s, true);
    EXPECT_EQ(out.cbrFrameLength, 0);
    EXPECT_EQ(out.frameCount, 1000);
    EXPECT_EQ(out.frameTableOffset, 16);
    EXPECT_FALSE(out.indexReaderOpen);  // the table is in the file; the writer knows it
    const IndexFileContents file = ReadIndexFile(IndexPathOf(path_));
    EXPECT_EQ(file.count, 1000u);
    EXPECT_EQ(file.offsets, s.frameOffsets);
    EXPECT_EQ(file.fileSize, 24u + 4u * 1000u);
    // Without an index file the table stays in memory.
    EXPECT_EQ(Scan(s, false).memoryOffsets, s.frameOffsets);
}

TEST_P(StreamScan, PaddedFramesShiftTheRemainder) {
    // 44100 Hz frames of 417 bytes, some padded to 418. The tag counts every frame, so R is
    // the number of padded frames; a padded first frame makes R negative.
    struct Case {
        const char *what;
        int padded;        // padded frames, after the first
        bool firstPadded;
        bool geometry;
    };
    const Case cases[] = {
        {"few padded", 300, false, true},
        {"1024 padded", 1024, false, true},
        {"1025 padded", 1025, false, false},
        {"first padded", 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        FrameShape shape = kMpeg1;
        shape.padding = c.firstPadded;
        s.Frame(shape);
        for (int i = 1; i < 1200; ++i) {
            shape.padding = i <= c.padded;
            s.Frame(shape);
        }
        XingSpec tag = Tag("Info", 1, 576, 1000);
        tag.frames = 1199;
        s.XingTag(0, kMpeg1, tag);
        const ScanOutcome out = Scan(s, true);
        EXPECT_EQ(out.frameCount, 1200);
        if (c.geometry) {
            EXPECT_EQ(out.cbrFrameLength, c.firstPadded ? 418 : 417);
        } else {
            EXPECT_EQ(out.cbrFrameLength, 0);
            EXPECT_EQ(ReadIndexFile(IndexPathOf(path_)).offsets, s.frameOffsets);
        }
    }
}

TEST_P(StreamScan, WrittenIndexDescribesTheFile) {
    Stream s;
    s.Id3v2(300);
    s.Frames(kMpeg1, 50);
    s.XingTag(s.frameOffsets[0], kMpeg1, Tag("Xing", 4, 576, 1000));
    s.Junk(128);
    const ScanOutcome out = Scan(s, true);
    EXPECT_EQ(out.frameCount, 50);
    EXPECT_EQ(out.frameTableOffset, 16);
    EXPECT_FALSE(out.indexReaderOpen);  // the table is in the file; the writer knows it
    EXPECT_TRUE(out.memoryOffsets.empty());
    const IndexFileContents file = ReadIndexFile(IndexPathOf(path_));
    EXPECT_STREQ(file.magic, "LIDX");
    EXPECT_EQ(file.size, s.bytes.size());
    EXPECT_EQ(file.fileSize, 24u + 4u * 50u);
    EXPECT_EQ(file.offsets, s.frameOffsets);
    EXPECT_EQ(file.startDelay, 2257);
    EXPECT_EQ(file.endPadding, 471);
}

TEST_P(StreamScan, UnopenedReaderOnlyClearsDelayAndPadding) {
    FileReader reader((dir_.Path() / "missing.mp3").string().c_str(), GetParam().mode,
                      GetParam().blockSize, GetParam().blockCount, kNoMemoryHold);
    SeekIndex index("missing.mp3");
    index.startDelay = 7;
    index.endPadding = 8;
    index.frameCount = 9;
    index.streamKind = StreamKind::Vbr;
    ScanStream(&index, &reader, true);
    EXPECT_EQ(index.startDelay, 0);
    EXPECT_EQ(index.endPadding, 0);
    EXPECT_EQ(index.frameCount, 9);
    EXPECT_EQ(index.streamKind, StreamKind::Vbr);
    DestroyIndexContents(&index);
}

}  // namespace

// The scan sees its input through a window that guarantees fewer bytes than the old read queue
// held; its decisions stay the same only while every frame with the next header fits in it.
TEST(ScanWindow, HoldsTheLongestFrameWithTheNextHeader) {
    int32_t longest = 0;
    for (uint32_t low = 0; low < (1u << 21); ++low) {
        FrameHeader header;
        if (DecodeFrameHeader(&header, 0xFFE00000u | low) && header.bodyLength > longest) {
            longest = header.bodyLength;
        }
    }
    EXPECT_EQ(longest + 4, 2881);  // Layer II, MPEG-2.5 at 8 kHz, 160 kbit/s, padded
    EXPECT_LE(longest + 8, ScanWindow::kGuaranteed);
}
