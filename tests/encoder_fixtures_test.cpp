// Real encoder output (lame, twolame) against the frame lists libmpg123 gives for the same
// files (tests/data/*.expected, made by tests/data/make_fixtures.sh with tests/oracle).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mp3index/run_flags.h"
#include "mp3index/seek_index.h"
#include "tests/mp3_synth.h"
#include "tests/scan_harness.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

struct Expected {
    int version = -1, layer = -1, vbr = -1;
    long delay = -1, padding = -1;
    std::vector<uint32_t> offsets;  // every frame, the Xing/Info frame included
};

bool ReadExpected(const std::string &path, Expected *out) {
    std::ifstream in(path);
    std::string key;
    size_t frames = 0;
    if (!(in >> key >> out->version) || key != "version") return false;
    if (!(in >> key >> out->layer) || key != "layer") return false;
    if (!(in >> key >> out->vbr) || key != "vbr") return false;
    if (!(in >> key >> out->delay) || key != "delay") return false;
    if (!(in >> key >> out->padding) || key != "padding") return false;
    if (!(in >> key >> frames) || key != "frames") return false;
    uint32_t offset;
    while (in >> offset) out->offsets.push_back(offset);
    return out->offsets.size() == frames;
}

class EncoderFixtures : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        const std::string data = LUMO_TEST_DATA_DIR;
        ASSERT_TRUE(ReadExpected(data + "/" + GetParam() + ".expected", &expected_));
        // A copy, so that index files are written into the scratch directory.
        mp3_ = (dir_.Path() / (std::string(GetParam()) + ".mp3")).string();
        fs::copy_file(fs::u8path(data + "/" + GetParam() + ".mp3"), fs::u8path(mp3_));
        size_ = fs::file_size(fs::u8path(mp3_));
        allFrames_ = expected_.offsets.size();
        // The scan examines no candidate with fewer than 32 bytes left in the file, so a last
        // frame shorter than that (8 kbit/s frames are 24 or 26 bytes) is not indexed.
        while (!expected_.offsets.empty() && size_ - expected_.offsets.back() < 32) {
            expected_.offsets.pop_back();
        }
    }
    void TearDown() override { ForceCbrIndex = false; }

    // What the tool must report, worked out from libmpg123's view of the file.
    void ExpectDelayPaddingKind(const ScanOutcome &out) const {
        if (expected_.layer == 2) {
            EXPECT_EQ(out.startDelay, 482);
            EXPECT_EQ(out.endPadding, 0);
            EXPECT_EQ(out.streamKind, Unknown);
        } else if (expected_.delay < 0) {  // no LAME tag
            EXPECT_EQ(out.startDelay, 1105);
            EXPECT_EQ(out.endPadding, 0);
            EXPECT_EQ(out.streamKind, Unknown);
        } else {
            const int samplesPerFrame = expected_.version == 0 ? 1152 : 576;
            EXPECT_EQ(out.startDelay, expected_.delay + samplesPerFrame + 529);
            EXPECT_EQ(out.endPadding, std::max(0L, expected_.padding - 529));
            const int kinds[] = {Cbr, Vbr, Abr};  // libmpg123's constant, variable, average
            EXPECT_EQ(out.streamKind, kinds[expected_.vbr]);
        }
    }
    // The constant-bitrate geometry applies when the tag is "Info" and the frame count times
    // the first frame's length accounts for the file within 1024 bytes.
    bool GeometryExpected() const {
        if (expected_.layer != 3 || expected_.delay < 0 || expected_.vbr != 0) return false;
        const std::vector<uint32_t> &o = expected_.offsets;
        const int64_t length = (int64_t)o[1] - o[0];
        const int64_t rest = (int64_t)size_ - (int64_t)allFrames_ * length - o[0];
        return rest >= 0 && rest <= 1024;
    }

    ScratchDir dir_;
    std::string mp3_;
    uintmax_t size_ = 0;
    size_t allFrames_ = 0;  // libmpg123's count, a short last frame included
    Expected expected_;
};

TEST_P(EncoderFixtures, MatchesTheReferenceDecoder) {
    ASSERT_GE(expected_.offsets.size(), 2u);
    for (const ReaderSetup &setup : {kToolReader, kSyncReader, kToolReaderWithoutRing}) {
        SCOPED_TRACE(setup.name);
        // In memory.
        ScanOutcome out = ScanFile(mp3_, setup, false);
        ExpectDelayPaddingKind(out);
        if (GeometryExpected()) {
            EXPECT_EQ(out.cbrFirstFrameOffset, (int32_t)expected_.offsets[0]);
            EXPECT_EQ(out.cbrFrameLength, (int32_t)(expected_.offsets[1] - expected_.offsets[0]));
            EXPECT_EQ(out.frameCount, (int32_t)allFrames_);
            EXPECT_TRUE(out.memoryOffsets.empty());
            ForceCbrIndex = true;
            out = ScanFile(mp3_, setup, false);
            ForceCbrIndex = false;
        }
        EXPECT_EQ(out.frameCount, (int32_t)expected_.offsets.size());
        EXPECT_EQ(out.memoryOffsets, expected_.offsets);

        // Through an index file, loaded back.
        fs::remove(fs::u8path(IndexPathOf(mp3_)));
        ForceCbrIndex = true;
        out = ScanFile(mp3_, setup, true);
        ForceCbrIndex = false;
        ExpectDelayPaddingKind(out);
        EXPECT_EQ(out.frameCount, (int32_t)expected_.offsets.size());
        EXPECT_EQ(out.frameTableOffset, 16);
        const IndexFileContents file = ReadIndexFile(IndexPathOf(mp3_));
        EXPECT_EQ(file.offsets, expected_.offsets);
        EXPECT_EQ(file.size, size_);
        EXPECT_EQ(file.fileSize, 24 + 4 * expected_.offsets.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Lame, EncoderFixtures,
                         testing::Values("lame_vbr", "lame_abr", "lame_cbr_info",
                                         "lame_cbr_info_padded", "lame_cbr_notag", "lame_mpeg2",
                                         "lame_mpeg25_mono", "lame_mono", "lame_id3v2",
                                         "twolame_layer2"));

}  // namespace
