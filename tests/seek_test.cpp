// The seek library through its C interface, on the encoder fixtures: which index files it takes,
// the gapless figures, and the plans' arithmetic. (That the plans decode exactly is shown against
// a decoder in tests/seek_proof.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mp3index/run_flags.h"
#include "platform/fault_injection.h"
#include "mp3index/seek_index.h"
#include "seek/include/lumoseek.h"
#include "seekcmd/seek_command.h"
#include "tests/mp3_synth.h"
#include "tests/scan_harness.h"
#include "tests/scratch_dir.h"
#include "tests/whole_file.h"

namespace fs = std::filesystem;

namespace {

class SeekLibrary : public testing::Test {
protected:
    // A copy of a fixture in the scratch directory, so that its index file goes there too.
    std::string Copy(const char *fixture, const std::string &as = "") {
        const std::string name = as.empty() ? std::string(fixture) + ".mp3" : as;
        const std::string path = dir_.File(name);
        fs::create_directories(fs::u8path(path).parent_path());
        fs::copy_file(fs::u8path(LUMO_TEST_DATA_DIR) / (std::string(fixture) + ".mp3"),
                      fs::u8path(path));
        return path;
    }
    // Writes the index file as the tool does.
    static ScanOutcome Index(const std::string &mp3) { return ScanFile(mp3, kSyncReader, true); }

    static int Open(const std::string &mp3, lumoseek_stream **stream, lumoseek_info *info) {
        const int status = lumoseek_open(mp3.c_str(), stream);
        if (status == LUMOSEEK_OK) lumoseek_get_info(*stream, info);
        return status;
    }

    // Two streams of one MP3 file, however their frames were found, give the same plans.
    static void ExpectSamePlans(lumoseek_stream *a, lumoseek_stream *b) {
        lumoseek_info infoA{}, infoB{};
        lumoseek_get_info(a, &infoA);
        lumoseek_get_info(b, &infoB);
        EXPECT_EQ(infoA.length, infoB.length);
        EXPECT_EQ(infoA.frame_count, infoB.frame_count);
        EXPECT_EQ(infoA.start_delay, infoB.start_delay);
        EXPECT_EQ(infoA.end_padding, infoB.end_padding);
        for (uint64_t sample = 0; sample < infoA.length; sample += 997) {
            lumoseek_plan pa{}, pb{};
            ASSERT_EQ(lumoseek_plan_at(a, sample, &pa), LUMOSEEK_OK);
            ASSERT_EQ(lumoseek_plan_at(b, sample, &pb), LUMOSEEK_OK);
            EXPECT_EQ(pa.byte_offset, pb.byte_offset);
            EXPECT_EQ(pa.start_frame, pb.start_frame);
            EXPECT_EQ(pa.discard, pb.discard);
            EXPECT_EQ(pa.end, pb.end);
        }
    }

    ScratchDir dir_;
};

// Without an index file the library scans the file at open, as the tool would, and plans as
// from the index file the tool writes.
TEST_F(SeekLibrary, TakesAnIndexFileWhenTheToolWouldAndScansWithoutOne) {
    const std::string mp3 = Copy("lame_vbr");
    lumoseek_stream *scannedStream = nullptr;
    lumoseek_info info{};
    ASSERT_EQ(Open(mp3, &scannedStream, &info), LUMOSEEK_OK);
    EXPECT_EQ(info.has_index_file, 0);
    EXPECT_EQ(info.frames_from, LUMOSEEK_FRAMES_SCAN);
    EXPECT_FALSE(fs::exists(fs::u8path(mp3 + ".lumoindex")));  // writes nothing

    const ScanOutcome scanned = Index(mp3);
    lumoseek_stream *stream = nullptr;
    ASSERT_EQ(Open(mp3, &stream, &info), LUMOSEEK_OK);
    EXPECT_EQ(info.has_index_file, 1);
    EXPECT_EQ(info.frames_from, LUMOSEEK_FRAMES_INDEX_FILE);
    ExpectSamePlans(scannedStream, stream);
    lumoseek_close(scannedStream);
    EXPECT_EQ(info.frame_count, (uint32_t)scanned.frameCount);
    EXPECT_EQ(info.start_delay, scanned.startDelay);
    EXPECT_EQ(info.end_padding, scanned.endPadding);
    EXPECT_EQ(info.end_padding_applied, scanned.endPadding);
    EXPECT_EQ(info.tag_frames, info.frame_count);
    EXPECT_EQ(info.sample_rate, 32000u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.samples_per_frame, 1152u);
    EXPECT_EQ(info.length, (uint64_t)scanned.frameCount * 1152 - scanned.startDelay -
                               scanned.endPadding);
    lumoseek_close(stream);

    // The tool's stamp rule: 4 seconds off still loads, 5 do not; a size off by one never does.
    const auto written = fs::last_write_time(fs::u8path(mp3));
    fs::last_write_time(fs::u8path(mp3), written + std::chrono::seconds(4));
    EXPECT_EQ(Open(mp3, &stream, &info), LUMOSEEK_OK);
    lumoseek_close(stream);
    fs::last_write_time(fs::u8path(mp3), written + std::chrono::seconds(5));
    EXPECT_EQ(Open(mp3, &stream, &info), LUMOSEEK_ERR_STALE_INDEX);
    fs::last_write_time(fs::u8path(mp3), written);
    fs::resize_file(fs::u8path(mp3), fs::file_size(fs::u8path(mp3)) + 1);
    fs::last_write_time(fs::u8path(mp3), written);
    EXPECT_EQ(Open(mp3, &stream, &info), LUMOSEEK_ERR_STALE_INDEX);
}

TEST_F(SeekLibrary, FindsTheIndexFileInPeaksAndWritesNothing) {
    const std::string mp3 = Copy("lame_mpeg2", "album/song.mp3");
    lumoseek_stream *stream = nullptr;
    lumoseek_info info{};
    ASSERT_EQ(Open(mp3, &stream, &info), LUMOSEEK_OK);
    EXPECT_EQ(info.frames_from, LUMOSEEK_FRAMES_SCAN);
    lumoseek_close(stream);
    EXPECT_FALSE(fs::exists(dir_.Path() / "album" / "peaks"));  // looking makes no directory

    SubdirMode = true;
    Index(mp3);
    SubdirMode = false;
    ASSERT_TRUE(fs::exists(dir_.Path() / "album" / "peaks" / "song.mp3.lumoindex"));
    ASSERT_EQ(Open(mp3, &stream, &info), LUMOSEEK_OK);
    EXPECT_EQ(info.has_index_file, 1);
    EXPECT_EQ(info.mpeg_version, 20u);
    EXPECT_EQ(info.samples_per_frame, 576u);
    lumoseek_close(stream);
}

// A constant-bitrate file that the tool leaves without an index file is served by arithmetic,
// and gets the same plans as when it has one.
TEST_F(SeekLibrary, ConstantBitrateWithAndWithoutIndexFileGiveTheSamePlans) {
    const std::string bare = Copy("lame_cbr_info");
    const std::string indexed = Copy("lame_cbr_info", "indexed.mp3");
    EXPECT_GT(Index(bare).cbrFrameLength, 0);  // no index file for it
    ForceCbrIndex = true;
    Index(indexed);
    ForceCbrIndex = false;

    lumoseek_stream *a = nullptr, *b = nullptr;
    lumoseek_info infoA{}, infoB{};
    ASSERT_EQ(Open(bare, &a, &infoA), LUMOSEEK_OK);
    ASSERT_EQ(Open(indexed, &b, &infoB), LUMOSEEK_OK);
    EXPECT_EQ(infoA.has_index_file, 0);
    EXPECT_EQ(infoA.frames_from, LUMOSEEK_FRAMES_ARITHMETIC);
    EXPECT_EQ(infoB.has_index_file, 1);
    ExpectSamePlans(a, b);
    lumoseek_close(a);
    lumoseek_close(b);
}

// A short stream of padded frames passes the tool's constant-bitrate check, but its frames do
// not lie where the arithmetic puts them: the library lists them by a scan instead.
TEST_F(SeekLibrary, PaddedConstantBitrateWithoutIndexFileIsScanned) {
    const std::string bare = Copy("lame_cbr_info_padded");
    const std::string indexed = Copy("lame_cbr_info_padded", "indexed.mp3");
    EXPECT_GT(Index(bare).cbrFrameLength, 0);  // the tool writes no index file for it
    ForceCbrIndex = true;
    Index(indexed);
    ForceCbrIndex = false;
    lumoseek_stream *a = nullptr, *b = nullptr;
    lumoseek_info infoA{}, infoB{};
    ASSERT_EQ(Open(bare, &a, &infoA), LUMOSEEK_OK);
    ASSERT_EQ(Open(indexed, &b, &infoB), LUMOSEEK_OK);
    EXPECT_EQ(infoA.frames_from, LUMOSEEK_FRAMES_SCAN);
    ExpectSamePlans(a, b);
    lumoseek_close(a);
    lumoseek_close(b);
}

// The library finds a file's first frame with the tool's own scan, so the two never disagree
// about bytes in front of it: a large ID3v2 tag, or junk reaching past the first 64 KiB.
TEST_F(SeekLibrary, FirstFrameFoundAsTheToolFindsIt) {
    const std::vector<uint8_t> cbr =
        ReadWholeFile(fs::u8path(LUMO_TEST_DATA_DIR) / "lame_cbr_info.mp3");
    struct Case {
        const char *name;
        std::vector<uint8_t> front;
    };
    std::vector<uint8_t> tag(70000, 0);
    const uint32_t body = (uint32_t)tag.size() - 10;
    const uint8_t head[10] = {'I', 'D', '3', 3, 0, 0, (uint8_t)(body >> 21 & 0x7F),
                              (uint8_t)(body >> 14 & 0x7F), (uint8_t)(body >> 7 & 0x7F),
                              (uint8_t)(body & 0x7F)};
    std::copy(head, head + 10, tag.begin());
    const Case cases[] = {
        {"id3v2_70k", tag},
        {"junk_65245", std::vector<uint8_t>(65245, 0)},
        {"junk_65536", std::vector<uint8_t>(65536, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.front;
        bytes.insert(bytes.end(), cbr.begin(), cbr.end());
        const std::string bare = dir_.File(std::string(c.name) + ".mp3");
        const std::string indexed = dir_.File(std::string(c.name) + "_indexed.mp3");
        ASSERT_TRUE(synth::WriteBytes(bare, bytes));
        ASSERT_TRUE(synth::WriteBytes(indexed, bytes));
        Index(bare);
        ForceCbrIndex = true;
        const ScanOutcome forced = Index(indexed);
        ForceCbrIndex = false;
        lumoseek_stream *a = nullptr, *b = nullptr;
        lumoseek_info infoA{}, infoB{};
        ASSERT_EQ(Open(bare, &a, &infoA), LUMOSEEK_OK);
        ASSERT_EQ(Open(indexed, &b, &infoB), LUMOSEEK_OK);
        EXPECT_EQ(infoA.has_index_file, FileExists(IndexPathOf(bare)) ? 1 : 0);
        EXPECT_EQ(infoB.frame_count, (uint32_t)forced.frameCount);
        ExpectSamePlans(a, b);
        lumoseek_close(a);
        lumoseek_close(b);
    }
}

// What each plan says, worked out from the index: the sample's frame, a start before it, and
// discard and end counted from that start.
TEST_F(SeekLibrary, PlansCountFromTheirStartFrame) {
    struct Case {
        const char *fixture;
        uint32_t alignment;  // start frames of mono streams are multiples of this (or frame 1)
        bool tagFrame;
    } cases[] = {
        {"lame_vbr", 1, true},        {"lame_mono", 4, true},
        {"twolame_layer2", 1, false}, {"lame_mpeg25_mono", 8, false},
        {"lame_cbr_notag", 1, false}, {"lame_id3v2", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string mp3 = Copy(c.fixture);
        const ScanOutcome scanned = Index(mp3);
        lumoseek_stream *stream = nullptr;
        lumoseek_info info{};
        ASSERT_EQ(Open(mp3, &stream, &info), LUMOSEEK_OK);
        const uint64_t spf = info.samples_per_frame;
        const std::vector<uint8_t> index = ReadWholeFile(fs::u8path(mp3 + ".lumoindex"));
        for (uint64_t sample : {(uint64_t)0, (uint64_t)1, info.length / 2, info.length - 1}) {
            lumoseek_plan plan{};
            ASSERT_EQ(lumoseek_plan_at(stream, sample, &plan), LUMOSEEK_OK);
            const uint64_t raw = sample + info.start_delay;
            EXPECT_EQ(plan.target_frame, raw / spf);
            EXPECT_LE(plan.start_frame, plan.target_frame);
            EXPECT_EQ(plan.discard, raw - plan.start_frame * spf);
            EXPECT_EQ(plan.end - plan.discard, info.length - sample);
            // A tag frame is never fed to a decoder.
            EXPECT_GE(plan.start_frame, c.tagFrame ? 1u : 0u);
            EXPECT_TRUE(plan.start_frame % c.alignment == 0 || plan.start_frame == 1);
            uint32_t offset = 0;
            std::memcpy(&offset, index.data() + 16 + 4 * plan.start_frame, 4);
            EXPECT_EQ(plan.byte_offset, offset);
            if (scanned.frameCount > 0 && plan.target_frame >= 2 && c.alignment == 1 &&
                std::string(c.fixture) == "twolame_layer2") {
                EXPECT_EQ(plan.start_frame, plan.target_frame - 1);  // Layer II: one frame
            }
        }
        lumoseek_plan plan{};
        EXPECT_EQ(lumoseek_plan_at(stream, info.length, &plan), LUMOSEEK_ERR_RANGE);
        lumoseek_close(stream);
    }
}

// A stream cut short of the frames its tag counts: no end padding, and its last listed frame's
// samples can be reached.
TEST_F(SeekLibrary, StreamCutShortOfItsTag) {
    const std::string mp3 = Copy("lame_vbr");
    fs::resize_file(fs::u8path(mp3), fs::file_size(fs::u8path(mp3)) * 2 / 3);
    const ScanOutcome scanned = Index(mp3);
    lumoseek_stream *stream = nullptr;
    lumoseek_info info{};
    ASSERT_EQ(Open(mp3, &stream, &info), LUMOSEEK_OK);
    EXPECT_GT(info.tag_frames, info.frame_count);
    EXPECT_GT(info.end_padding, 0);
    EXPECT_EQ(info.end_padding_applied, 0);
    EXPECT_EQ(info.length, (uint64_t)scanned.frameCount * 1152 - scanned.startDelay);
    lumoseek_plan plan{};
    ASSERT_EQ(lumoseek_plan_at(stream, info.length - 1, &plan), LUMOSEEK_OK);
    EXPECT_EQ(plan.target_frame, info.frame_count - 1);
    EXPECT_EQ(plan.end, plan.discard + 1);
    lumoseek_close(stream);
}

// An MP3 file rewritten in place with its size and time kept: the plan notices that the bytes
// at the listed frames are no frames of the stream.
TEST_F(SeekLibrary, RewrittenMp3IsNoticedByThePlan) {
    const std::string mp3 = Copy("lame_vbr");
    Index(mp3);
    lumoseek_stream *stream = nullptr;
    lumoseek_info info{};
    ASSERT_EQ(Open(mp3, &stream, &info), LUMOSEEK_OK);
    lumoseek_plan plan{};
    ASSERT_EQ(lumoseek_plan_at(stream, info.length / 2, &plan), LUMOSEEK_OK);
    lumoseek_close(stream);

    const auto written = fs::last_write_time(fs::u8path(mp3));
    {
        std::fstream file(fs::u8path(mp3), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((std::streamoff)plan.byte_offset);
        file.write("\0\0\0\0", 4);
    }
    fs::last_write_time(fs::u8path(mp3), written);
    ASSERT_EQ(Open(mp3, &stream, &info), LUMOSEEK_OK);
    EXPECT_EQ(lumoseek_plan_at(stream, info.length / 2, &plan), LUMOSEEK_ERR_STREAM);
    lumoseek_close(stream);
}

// What a plan relies on in its index file is checked where the plan uses it: a damaged table or
// trailer gives an error, never a plan one frame off or one that starts on the tag frame.
TEST_F(SeekLibrary, DamagedIndexFilesGiveNoPlan) {
    const std::string mp3 = Copy("lame_vbr");
    Index(mp3);
    const std::string indexPath = mp3 + ".lumoindex";
    const std::vector<uint8_t> good = ReadWholeFile(fs::u8path(indexPath));
    lumoseek_stream *stream = nullptr;
    lumoseek_info info{};
    ASSERT_EQ(Open(mp3, &stream, &info), LUMOSEEK_OK);
    lumoseek_plan plan{};
    ASSERT_EQ(lumoseek_plan_at(stream, info.length / 2, &plan), LUMOSEEK_OK);
    lumoseek_close(stream);
    const uint32_t count = info.frame_count;
    const size_t trailer = 16 + 4 * (size_t)count;
    const auto entry = [&good](uint32_t frame) {
        uint32_t value;
        std::memcpy(&value, good.data() + 16 + 4 * (size_t)frame, 4);
        return value;
    };
    // Up to two 32-bit values written over the index file (an offset of 0: none).
    struct Case {
        const char *what;
        size_t at[2];
        uint32_t value[2];
        int openStatus;
        int planStatus;
    };
    const size_t target = 16 + 4 * (size_t)plan.target_frame;
    const uint32_t before = entry(plan.target_frame - 1), at = entry(plan.target_frame);
    const Case cases[] = {
        {"an entry set to 0", {target - 4, 0}, {0u}, LUMOSEEK_OK, LUMOSEEK_ERR_STREAM},
        {"an entry past the end", {target - 4, 0}, {0xFFFFFF00u}, LUMOSEEK_OK,
         LUMOSEEK_ERR_STREAM},
        {"two entries swapped", {target - 4, target}, {at, before}, LUMOSEEK_OK,
         LUMOSEEK_ERR_STREAM},
        {"an entry inside the frame before", {target, 0}, {at - 100}, LUMOSEEK_OK,
         LUMOSEEK_ERR_STREAM},
        {"a negative start delay", {trailer, 0}, {(uint32_t)-576}, LUMOSEEK_ERR_STALE_INDEX, 0},
        {"a huge start delay", {trailer, 0}, {1u << 30}, LUMOSEEK_ERR_STALE_INDEX, 0},
        {"a huge end padding", {trailer + 4, 0}, {1u << 30}, LUMOSEEK_ERR_STALE_INDEX, 0},
        {"a count one short", {12, 0}, {count - 1}, LUMOSEEK_ERR_STALE_INDEX, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        for (int i = 0; i < 2 && c.at[i] != 0; ++i) std::memcpy(&bytes[c.at[i]], &c.value[i], 4);
        {
            std::ofstream file(fs::u8path(indexPath), std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
        }
        ASSERT_EQ(Open(mp3, &stream, &info), c.openStatus);
        if (c.openStatus != LUMOSEEK_OK) continue;
        EXPECT_EQ(lumoseek_plan_at(stream, info.length / 2, &plan), c.planStatus);
        lumoseek_close(stream);
    }
}

// A decoder that starts fresh at a frame takes it as its first only when the next frame's
// header follows it directly, and takes a frame with a Xing/Info tag for a description of the
// stream, wherever it stands (two files joined put one mid-stream). No plan starts on either.
TEST_F(SeekLibrary, PlansStartWhereAFreshDecoderStarts) {
    const synth::FrameShape stereo{synth::Mpeg1, 3, 128, 48000, false, false, false};
    synth::XingSpec tag;
    tag.id = "Info";
    synth::Stream stream;
    stream.Frames(stereo, 21);
    stream.Junk(333, 0x11);  // after frame 20
    stream.Frames(stereo, 2);
    stream.Junk(700, 0x22);  // after frame 22
    stream.Frames(stereo, 17);
    stream.Frames(stereo, 40);  // a second file from frame 40 on, with its own tag
    stream.XingTag(stream.frameOffsets[0], stereo, tag);
    stream.XingTag(stream.frameOffsets[40], stereo, tag);
    const std::string mp3 = dir_.File("joined.mp3");
    ASSERT_TRUE(synth::WriteBytes(mp3, stream.bytes));
    ForceCbrIndex = true;
    Index(mp3);
    ForceCbrIndex = false;
    lumoseek_stream *opened = nullptr;
    lumoseek_info info{};
    ASSERT_EQ(Open(mp3, &opened, &info), LUMOSEEK_OK);
    ASSERT_EQ(info.frame_count, 80u);
    std::vector<uint32_t> starts;
    for (uint64_t sample = 0; sample < info.length; sample += 577) {
        lumoseek_plan plan{};
        ASSERT_EQ(lumoseek_plan_at(opened, sample, &plan), LUMOSEEK_OK) << sample;
        EXPECT_EQ(plan.byte_offset, stream.frameOffsets[plan.start_frame]);
        starts.push_back(plan.start_frame);
    }
    for (uint32_t bad : {0u, 20u, 22u, 40u}) {
        EXPECT_EQ(std::count(starts.begin(), starts.end(), bad), 0) << "frame " << bad;
    }
    // The frames before them are taken instead.
    for (uint32_t instead : {19u, 21u, 39u}) {
        EXPECT_GT(std::count(starts.begin(), starts.end(), instead), 0) << "frame " << instead;
    }
    lumoseek_close(opened);
}

// A plan reads the frames it walks back through into a buffer that grows as the walk widens.
// When it cannot grow, the plan fails: it never reads into the smaller block it still holds.
TEST_F(SeekLibrary, APlanWhoseBufferCannotGrowFails) {
    if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the fault switchboard";
    // Small mono frames, 64 KiB of junk after frame 40, and a frame 50 whose main data begins
    // 511 bytes back: the plan for frame 51 first reads frames 42..51, then (mono streams start
    // on every fourth frame, and not on frame 40, which junk follows) frames 36..51 across the
    // junk.
    const synth::FrameShape mono{synth::Mpeg1, 3, 32, 44100, false, true, false};
    synth::Stream stream;
    stream.Frames(mono, 41);
    stream.Junk(65536);
    stream.Frames(mono, 40);
    stream.Put(stream.frameOffsets[50] + 4, {0xFF, 0x80});
    const std::string mp3 = dir_.File("junk_inside.mp3");
    ASSERT_TRUE(synth::WriteBytes(mp3, stream.bytes));
    Index(mp3);
    lumoseek_stream *opened = nullptr;
    lumoseek_info info{};
    ASSERT_EQ(Open(mp3, &opened, &info), LUMOSEEK_OK);
    const uint64_t sample = 51 * 1152 - (uint64_t)info.start_delay;
    lumoseek_plan expected{};
    ASSERT_EQ(lumoseek_plan_at(opened, sample, &expected), LUMOSEEK_OK);
    ASSERT_EQ(expected.target_frame, 51u);
    ASSERT_EQ(expected.start_frame, 36u);

    // Every heap request of the plan from the first on fails in turn.
    int refusedRuns = 0;
    for (int allowed = 0; allowed < 8; ++allowed) {
        SCOPED_TRACE(allowed);
        lumoseek_plan plan{};
        fault::FailAllocationsAfter(allowed);
        const int status = lumoseek_plan_at(opened, sample, &plan);
        const int64_t refused = fault::AllocationsRefused();
        fault::FailAllocationsAfter(-1);
        if (refused == 0) {
            ASSERT_EQ(status, LUMOSEEK_OK);
            EXPECT_EQ(plan.byte_offset, expected.byte_offset);
            break;
        }
        ++refusedRuns;
        EXPECT_EQ(status, LUMOSEEK_ERR_READ);
    }
    EXPECT_GE(refusedRuns, 3);  // the offsets, the first read, the read across the junk
    lumoseek_close(opened);
}

// One stream shared by several threads: each plan is the one a lone caller gets.
TEST_F(SeekLibrary, PlansFromSeveralThreadsAtOnce) {
    const std::string mp3 = Copy("lame_mpeg2");
    Index(mp3);
    lumoseek_stream *stream = nullptr;
    lumoseek_info info{};
    ASSERT_EQ(Open(mp3, &stream, &info), LUMOSEEK_OK);
    std::vector<uint64_t> samples;
    std::vector<lumoseek_plan> alone;
    for (uint64_t sample = 0; sample < info.length; sample += 331) {
        lumoseek_plan plan{};
        ASSERT_EQ(lumoseek_plan_at(stream, sample, &plan), LUMOSEEK_OK);
        samples.push_back(sample);
        alone.push_back(plan);
    }
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                for (size_t i = (size_t)t; i < samples.size(); i += 1) {
                    lumoseek_plan plan{};
                    if (lumoseek_plan_at(stream, samples[i], &plan) != LUMOSEEK_OK ||
                        plan.byte_offset != alone[i].byte_offset ||
                        plan.discard != alone[i].discard || plan.end != alone[i].end) {
                        differing += 1;
                    }
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(differing.load(), 0);
    lumoseek_close(stream);
}

TEST_F(SeekLibrary, ArgumentsAndMissingFiles) {
    lumoseek_stream *stream = reinterpret_cast<lumoseek_stream *>(this);
    EXPECT_EQ(lumoseek_open(nullptr, &stream), LUMOSEEK_ERR_ARGUMENT);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(lumoseek_open("x.mp3", nullptr), LUMOSEEK_ERR_ARGUMENT);
    EXPECT_EQ(lumoseek_open(dir_.File("missing.mp3").c_str(), &stream), LUMOSEEK_ERR_OPEN);
    lumoseek_info info;
    lumoseek_plan plan;
    EXPECT_EQ(lumoseek_get_info(nullptr, &info), LUMOSEEK_ERR_ARGUMENT);
    EXPECT_EQ(lumoseek_plan_at(nullptr, 0, &plan), LUMOSEEK_ERR_ARGUMENT);
    lumoseek_close(nullptr);
    for (int status = 0; status <= 8; ++status) EXPECT_NE(lumoseek_status_text(status), nullptr);
}

// The command, run in-process: its exit status, where its words go, and its JSON lines.
class SeekCommand : public SeekLibrary {
protected:
    struct Result {
        int status;
        std::string out, err;
    };
    Result Run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "lumoseek");
        std::vector<char *> argv;
        for (std::string &a : arguments) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        Result result;
        // The command writes through the console module, to the process's standard streams.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        result.status = RunSeekCommand((int)arguments.size(), argv.data());
        result.out = testing::internal::GetCapturedStdout();
        result.err = testing::internal::GetCapturedStderr();
        return result;
    }
};

TEST_F(SeekCommand, StatusAndStreams) {
    const std::string mp3 = Copy("lame_vbr");
    Index(mp3);
    const std::string missing = dir_.File("missing.mp3");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char *inOut;  // text expected on standard output
        const char *inErr;  // text expected on standard error ("" none at all)
    } cases[] = {
        {{"--help"}, 0, "usage: lumoseek", ""},
        {{}, 2, "", "no MP3 file given"},
        {{"--frobnicate", mp3}, 2, "", "unknown option '--frobnicate'"},
        {{"-s", "x1", mp3}, 2, "", "-s needs a whole number"},
        {{"-t"}, 2, "", "-t needs a number of seconds"},
        {{mp3}, 0, "index file, up to date", ""},
        {{"-s", "0", "-t", "1", mp3}, 0, "sample 32000 (1.000 s): decode from byte", ""},
        {{"-s", "99999999", mp3}, 1, "length:", "position past the end"},
        {{mp3, missing}, 1, "length:", "missing.mp3: cannot open the MP3 file"},
        {{"--json", "-s", "5", mp3},
         0,
         "\"index\":\"file\",\"up_to_date\":true,\"version\":\"MPEG-1\"",
         ""},
        {{"-j", missing}, 1, "{\"file\":", "cannot open"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Result r = Run(c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
        if (*c.inErr) {
            EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
    // One JSON object per file, each on one line, with its plans.
    const Result json = Run({"--json", "-s", "0", "-s", "1000", mp3, mp3});
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2);
    EXPECT_NE(json.out.find("\"plans\":[{\"sample\":0,"), std::string::npos);
    EXPECT_NE(json.out.find("{\"sample\":1000,"), std::string::npos);
}

}  // namespace
