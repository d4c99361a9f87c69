// Real encoder output (lame, twolame) against the frame lists libmpg123 gives for the same
// files (tests/data/*.expected, made by tests/data/make_fixtures.sh with tests/oracle).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mp3index/run_flags.h"
#include "mp3index/seek_index.h"
#include "tests/mp3_synth.h"
#include "tests/fixture_oracle.h"
#include "tests/scan_harness.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// The parameter is a fixture's base name. The .mp3 and the oracle's expected values are both found
// from it.
class EncoderFixtures : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadFixtureOracle(GetParam(), &expected_));
        // A copy, so that index files are written into the scratch directory.
        mp3_ = (dir_.Path() / (std::string(GetParam()) + ".mp3")).string();
        fs::copy_file(fs::u8path(LUMO_TEST_DATA_DIR) / (std::string(GetParam()) + ".mp3"),
                      fs::u8path(mp3_));
    }

    // What the tool must report, worked out from libmpg123's view of the file.
    void ExpectDelayPaddingKind(const ScanOutcome &out) const {
        // The expected delay and padding come from the oracle's accessors, and the kind from its
        // layer, delay and vbr fields.
        EXPECT_EQ(out.startDelay, expected_.StartDelay());
        EXPECT_EQ(out.endPadding, expected_.EndPadding());
        if (expected_.layer == 2 || expected_.delay < 0) {  // Layer II, or no LAME tag
            EXPECT_EQ(out.streamKind, StreamKind::Unknown);
        } else {
            // libmpg123's constant, variable, average
            const StreamKind kinds[] = {StreamKind::Cbr, StreamKind::Vbr, StreamKind::Abr};
            // The vbr field indexes kinds, so 0 gives Cbr, 1 gives Vbr and 2 gives Abr.
            EXPECT_EQ(out.streamKind, kinds[expected_.vbr]);
        }
    }

    ScratchDir dir_;
    std::string mp3_;
    FixtureOracle expected_;
};

TEST_P(EncoderFixtures, MatchesTheReferenceDecoder) {
    // At least two offsets are needed, because the frame length checked below is offsets[1] -
    // offsets[0].
    ASSERT_GE(expected_.offsets.size(), 2u);
    for (const ReaderSetup &setup :
         {kToolReader, kSmallBlockReader, kSyncReader, kToolReaderWithoutRing}) {
        SCOPED_TRACE(setup.name);
        // In memory.
        ScanOutcome out = ScanFile(mp3_, setup, false);
        ExpectDelayPaddingKind(out);
        // For a geometry-only file the in-memory scan keeps only the first offset, the frame
        // length and the decoded frame count, with no offset list. A rescan with ForceCbrIndex
        // builds the full list, and the flag is cleared again so that later scans are unaffected.
        if (expected_.GeometryOnly()) {
            EXPECT_EQ(out.cbrFirstFrameOffset, (int32_t)expected_.offsets[0]);
            EXPECT_EQ(out.cbrFrameLength, (int32_t)(expected_.offsets[1] - expected_.offsets[0]));
            EXPECT_EQ(out.frameCount, (int32_t)expected_.decodedFrames);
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
        // With n offsets the index file is 24 + 4n bytes and the table starts at byte 16. For 100
        // frames that is 424 bytes.
        EXPECT_EQ(out.frameTableOffset, 16);
        const IndexFileContents file = ReadIndexFile(IndexPathOf(mp3_));
        EXPECT_EQ(file.offsets, expected_.offsets);
        EXPECT_EQ(file.size, expected_.mp3Size);
        EXPECT_EQ(file.fileSize, 24 + 4 * expected_.offsets.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Lame, EncoderFixtures,
                         testing::Values("lame_vbr", "lame_abr", "lame_cbr_info",
                                         "lame_cbr_info_padded", "lame_cbr_notag", "lame_mpeg2",
                                         "lame_mpeg25_mono", "lame_mono", "lame_id3v2",
                                         "twolame_layer2"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // Each instance is named after its fixture, so the names must stay
                             // letters, digits and underscores.
                             return std::string(info.param);
                         });

}  // namespace
