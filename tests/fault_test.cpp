// Failures while an index is built, on real files: reads that fail in the middle of a scan,
// a disk that fills up or writes that the system aborts while the index file is written, a
// write cut off half-way, and an MP3 file replaced while it is scanned. Each must leave either a
// correct index file or none that loads: an index that loads but lies is never acceptable,
// since the next run would trust it and never scan the file again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fileio/file_reader.h"
#include "fileio/file_writer.h"
#include "fileio/mp3_read_geometry.h"
#include "mp3index/index_file.h"
#include "mp3index/seek_index.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/fixture_oracle.h"
#include "tests/process_state_guard.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Large enough that the scan reads far past its first chunk and the index file spans several
// write blocks (4 bytes a frame, 8192-byte blocks).
constexpr int kFrames = 6000;

// Runs one scan in this process the way the tool does: the MP3 opened with read-ahead, then
// acquired with index files in use, then released.
void ScanLikeTheTool(const fs::path &mp3) {
    FileReader reader(mp3.u8string().c_str(), kMp3ReadMode, kMp3ReadBlockSize,
                      kMp3ReadBlockCount, kNoMemoryHold);
    ASSERT_TRUE(reader.IsOpen());
    ReleaseIndex(AcquireIndex(mp3.u8string().c_str(), &reader, true));
}

// A correct index file, or none that loads.
void ExpectNoLyingIndex(const fs::path &mp3, const FixtureOracle &oracle) {
    if (LoadIndexInProcess(mp3) == 0) {
        EXPECT_TRUE(IndexFileMatches(mp3.u8string() + ".lumoindex", mp3, oracle))
            << "an index file that does not describe the MP3 file loads";
    }
}

// Something to do at the moment the scan creates its index file, i.e. in the middle of the
// scan, after its first chunk and before the first index byte is written.
void (*onIndexCreation)() = nullptr;

void HookedIndexPath(const char *mp3Path, char *output, int32_t capacity, bool forWriting,
                     const char *extension) {
    if (forWriting && onIndexCreation != nullptr) onIndexCreation();
    BuildIndexPath(mp3Path, output, capacity, forWriting, extension);
}

class FaultTest : public testing::Test {
protected:
    void SetUp() override {
        if (!fault::FaultInjectionAvailable())
            GTEST_SKIP() << "needs the POSIX fault switchboard";
        mp3_ = scratch_.Path() / "long.mp3";
        oracle_ = WriteSyntheticMp3(mp3_, kFrames);
    }
    void TearDown() override { onIndexCreation = nullptr; }
    fs::path IndexOf(const fs::path &mp3) const { return mp3.u8string() + ".lumoindex"; }

    ScratchDir scratch_;
    fs::path mp3_;
    FixtureOracle oracle_;
};

TEST_F(FaultTest, ReadFailingInTheMiddleOfAScan) {
    struct Case {
        const char *what;
        void (*arm)();
    };
    const Case cases[] = {
        {"fails at submission", [] { fault::FailReads(1, ERROR_GEN_FAILURE); }},
        {"fails at completion",
         [] { fault::FailReads(1, ERROR_GEN_FAILURE, fault::Stage::AtCompletion); }},
        {"several fail", [] { fault::FailReads(3, ERROR_ACCESS_DENIED); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(IndexOf(mp3_));
        onIndexCreation = c.arm;
        {
            ProcessStateGuard armed;
            IndexPathHook = HookedIndexPath;
            ScanLikeTheTool(mp3_);
        }
        ExpectNoLyingIndex(mp3_, oracle_);
        ScanLikeTheTool(mp3_);
        EXPECT_TRUE(IndexFileMatches(IndexOf(mp3_), mp3_, oracle_));
    }
}

// The index writing steps as the scan performs them, with a failure armed after `armAfter`
// frame offsets: the header, the first block, a middle block, the trailer or the count patch.
TEST_F(FaultTest, FailedAndAbortedWritesWhileTheIndexIsWritten) {
    struct Case {
        const char *what;
        void (*arm)();
        bool mustBeComplete;  // aborted writes are repeated, so nothing may be missing
    };
    const Case cases[] = {
        {"disk full", [] { fault::FailWrites(1, ERROR_DISK_FULL); }, false},
        {"disk full at completion",
         [] { fault::FailWrites(1, ERROR_DISK_FULL, fault::Stage::AtCompletion); }, false},
        {"disk full from here on", [] { fault::FailWrites(1000, ERROR_DISK_FULL); }, false},
        {"aborted", [] { fault::AbortNextWrite(); }, true},
    };
    for (const Case &c : cases) {
        for (int armAfter : {0, 2048, 4100, kFrames}) {
            SCOPED_TRACE(testing::Message() << c.what << " after " << armAfter << " offsets");
            fs::remove(IndexOf(mp3_));
            SeekIndex *index = new SeekIndex(mp3_.u8string().c_str());
            FileWriter *writer = CreateIndexFile(index);
            ASSERT_NE(writer, nullptr);
            for (int i = 0; i < kFrames; ++i) {
                if (i == armAfter) c.arm();
                AppendFrameOffset(writer, oracle_.offsets[(size_t)i]);
            }
            if (armAfter == kFrames) c.arm();
            index->startDelay = oracle_.StartDelay();
            index->endPadding = oracle_.EndPadding();
            FinishIndexFile(writer, index, kFrames);
            DestroyIndex(index);
            fault::Reset();
            if (c.mustBeComplete) {
                EXPECT_TRUE(IndexFileMatches(IndexOf(mp3_), mp3_, oracle_));
            } else {
                ExpectNoLyingIndex(mp3_, oracle_);
            }
        }
    }
}

// A run that dies while it writes leaves the index file as far as it got: its count is still
// 0, so it must not load, and the next run replaces it.
TEST_F(FaultTest, IndexLeftByAnInterruptedWriteIsReplaced) {
    for (int written : {0, 10, kFrames}) {
        SCOPED_TRACE(testing::Message() << written << " offsets written");
        SeekIndex *index = new SeekIndex(mp3_.u8string().c_str());
        FileWriter *writer = CreateIndexFile(index);
        ASSERT_NE(writer, nullptr);
        for (int i = 0; i < written; ++i) AppendFrameOffset(writer, oracle_.offsets[(size_t)i]);
        if (written == kFrames) {  // everything but the count patch
            WriteUint32LE((uint32_t)oracle_.StartDelay(), writer);
            WriteUint32LE((uint32_t)oracle_.EndPadding(), writer);
        }
        delete writer;  // what reached the file stays there, as after a kill
        DestroyIndex(index);
        EXPECT_NE(LoadIndexInProcess(mp3_), 0);
        ScanLikeTheTool(mp3_);
        EXPECT_TRUE(IndexFileMatches(IndexOf(mp3_), mp3_, oracle_));
    }
}

// The MP3 file is replaced (renamed over) while it is being scanned: the scan goes on reading
// the old file through its open handle, and what it writes must not pass for an index of the
// new one. A replacement of another size shows in the size; one of the same size (its frames
// one frame further on) only in which file the path leads to.
TEST_F(FaultTest, Mp3ReplacedWhileItIsScanned) {
    static fs::path replacement, target;
    replacement = scratch_.Path() / "replacement.mp3";
    target = mp3_;
    onIndexCreation = [] {
        std::error_code ec;
        fs::rename(replacement, target, ec);
    };
    for (bool sameSize : {false, true}) {
        SCOPED_TRACE(sameSize ? "same size" : "half the size");
        oracle_ = WriteSyntheticMp3(mp3_, kFrames);
        fs::remove(IndexOf(mp3_));
        const FixtureOracle newOracle =
            sameSize ? WriteSyntheticMp3(replacement, kFrames - 1, oracle_.offsets[1])
                     : WriteSyntheticMp3(replacement, kFrames / 2);
        ASSERT_EQ(newOracle.mp3Size == oracle_.mp3Size, sameSize);
        {
            ProcessStateGuard hooked;
            IndexPathHook = HookedIndexPath;
            ScanLikeTheTool(mp3_);
        }
        ASSERT_FALSE(fs::exists(replacement)) << "the rename did not happen";
        ExpectNoLyingIndex(mp3_, newOracle);
        ScanLikeTheTool(mp3_);
        EXPECT_TRUE(IndexFileMatches(IndexOf(mp3_), mp3_, newOracle));
    }
}

}  // namespace
