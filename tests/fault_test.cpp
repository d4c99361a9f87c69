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
#include "tests/mp3_synth.h"
#include "tests/process_state_guard.h"
#include "tests/scan_harness.h"
#include "tests/scratch_dir.h"
#include "tests/tool_runner.h"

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

// ---- the index writing calls, driven directly ----

// Writes the 6000-frame MP3 file's index through the writing calls as the scan performs them,
// with `arm` run after `armAfter` frame offsets: before the header, in the first block, in a
// middle block, or before the trailer and the count patch.
void WriteTheIndexArmedAfter(const fs::path &mp3, const FixtureOracle &oracle, int armAfter,
                             void (*arm)()) {
    fs::remove(mp3.u8string() + ".lumoindex");
    SeekIndex *index = new SeekIndex(mp3.u8string().c_str());
    FileWriter *writer = CreateIndexFile(index);
    ASSERT_NE(writer, nullptr);
    for (int i = 0; i < kFrames; ++i) {
        if (i == armAfter) arm();
        AppendFrameOffset(writer, oracle.offsets[(size_t)i]);
    }
    if (armAfter == kFrames) arm();
    index->startDelay = oracle.StartDelay();
    index->endPadding = oracle.EndPadding();
    FinishIndexFile(writer, index, kFrames);
    DestroyIndex(index);
    fault::Reset();
}

// A small MP3 file and an index of many more made-up offsets (i * 100) than it has frames:
// large enough for several write blocks, with `midway` run after half of them. The index
// object is returned so that what the writing left in memory can be checked.
constexpr uint32_t kMadeUpEntries = 20000;
template <typename Fn>
SeekIndex *WriteMadeUpIndexWith(const std::string &mp3, uint32_t entries, Fn midway) {
    SeekIndex *index = new SeekIndex(mp3.c_str());
    FileWriter *writer = CreateIndexFile(index);
    EXPECT_NE(writer, nullptr);
    for (uint32_t i = 0; i < entries; ++i) {
        if (i == entries / 2) midway();
        AppendFrameOffset(writer, i * 100u);
    }
    FinishIndexFile(writer, index, (int32_t)entries);
    return index;
}
std::string TenFrameMp3(const ScratchDir &scratch) {
    const std::string mp3 = (scratch.Path() / "ten.mp3").string();
    if (!fs::exists(mp3)) {
        synth::Stream s;
        s.Frames(synth::FrameShape(), 10);
        EXPECT_TRUE(synth::WriteBytes(mp3, s.bytes));
    }
    return mp3;
}
// The loader on a fresh index whose fields hold markers, as the next run would load it.
int32_t LoadFresh(const std::string &mp3) {
    SeekIndex *index = new SeekIndex(mp3.c_str());
    index->frameCount = -7;
    index->startDelay = -8;
    index->endPadding = -9;
    const int32_t result = LoadIndexFile(index);
    DestroyIndex(index);
    return result;
}

// How a row's index file comes to be written.
enum class Writing {
    Calls,           // WriteTheIndexArmedAfter, at each of kArmPoints
    MadeUpOffsets,   // WriteMadeUpIndexWith, armed half-way
    ScanOfEncoderFiles,  // the tool's scan in this process on each encoder fixture, armed
                         // once its reader is open; then the built tool runs on the file
};
constexpr int kArmPoints[] = {0, 2048, 4100, kFrames};

// Disk full (and other failed writes) while the index file is written: a correct index file,
// or none that loads; once there is room again the next run replaces what was left. Written
// by the calls directly, the index must not load at all, and the writing must have cleared
// what it held and put the write-error hook back.
TEST_F(FaultTest, DiskFullWhileTheIndexIsWritten) {
    struct Case {
        const char *what;
        Writing how;
        void (*arm)();
    };
    const Case cases[] = {
        {"disk full", Writing::Calls, [] { fault::FailWrites(1, ERROR_DISK_FULL); }},
        {"disk full at completion", Writing::Calls,
         [] { fault::FailWrites(1, ERROR_DISK_FULL, fault::Stage::AtCompletion); }},
        {"disk full from here on", Writing::Calls, [] { fault::FailWrites(1000, ERROR_DISK_FULL); }},
        {"disk full at submission, made-up offsets", Writing::MadeUpOffsets,
         [] { fault::FailWrites(1, ERROR_DISK_FULL); }},
        {"disk full at completion, made-up offsets", Writing::MadeUpOffsets,
         [] { fault::FailWrites(1, ERROR_DISK_FULL, fault::Stage::AtCompletion); }},
        {"other write error, made-up offsets", Writing::MadeUpOffsets,
         [] { fault::FailWrites(1, ERROR_ACCESS_DENIED); }},
        {"every later write, made-up offsets", Writing::MadeUpOffsets,
         [] { fault::FailWrites(1000, ERROR_DISK_FULL); }},
        {"a write stops short", Writing::Calls, [] { fault::ShortenNextWrite(); }},
        {"a write stops short, made-up offsets", Writing::MadeUpOffsets,
         [] { fault::ShortenNextWrite(); }},
        {"1 write fails, encoder files", Writing::ScanOfEncoderFiles,
         [] { fault::FailWrites(1, ERROR_DISK_FULL); }},
        {"2 writes fail, encoder files", Writing::ScanOfEncoderFiles,
         [] { fault::FailWrites(2, ERROR_DISK_FULL); }},
        {"1000 writes fail, encoder files", Writing::ScanOfEncoderFiles,
         [] { fault::FailWrites(1000, ERROR_DISK_FULL); }},
    };
    std::vector<FixtureOracle> fixtures = LoadFixtureOracles();
    ASSERT_GE(fixtures.size(), 5u) << "encoder fixtures missing in " << LUMO_TEST_DATA_DIR;
    const fs::path music = scratch_.Path() / "music";
    CopyFixtureMp3s(fixtures, music);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        switch (c.how) {
        case Writing::Calls:
            for (int armAfter : kArmPoints) {
                SCOPED_TRACE(testing::Message() << "after " << armAfter << " offsets");
                WriteTheIndexArmedAfter(mp3_, oracle_, armAfter, c.arm);
                ExpectNoLyingIndex(mp3_, oracle_);
            }
            break;
        case Writing::MadeUpOffsets: {
            const std::string mp3 = TenFrameMp3(scratch_);
            SeekIndex *index = WriteMadeUpIndexWith(mp3, kMadeUpEntries, c.arm);
            fault::Reset();
            EXPECT_EQ(index->frameCount, 0);
            EXPECT_EQ(index->indexReader, nullptr);
            EXPECT_EQ(ReadIndexFile(IndexPathOf(mp3)).count, 0u);
            DestroyIndex(index);
            EXPECT_EQ(LoadFresh(mp3), -1);
            EXPECT_EQ(WriteErrorHook, nullptr);
            break;
        }
        case Writing::ScanOfEncoderFiles:
            for (const FixtureOracle &f : fixtures) {
                if (f.GeometryOnly()) continue;
                SCOPED_TRACE(f.name);
                const fs::path mp3 = music / (f.name + ".mp3");
                fs::remove(IndexOf(mp3));
                {
                    FileReader reader(mp3.u8string().c_str(), kMp3ReadMode, kMp3ReadBlockSize,
                                      kMp3ReadBlockCount, kNoMemoryHold);
                    ASSERT_TRUE(reader.IsOpen());
                    c.arm();
                    ReleaseIndex(AcquireIndex(mp3.u8string().c_str(), &reader, true));
                    fault::Reset();
                }
                ExpectNoLyingIndex(mp3, f);
                // Once there is room again, the next run of the built tool replaces it.
                const ToolRun run = RunTool(scratch_.Path(), {mp3.u8string()});
                EXPECT_EQ(run.exitCode, 0) << run.output;
                EXPECT_TRUE(IndexFileMatches(IndexOf(mp3), mp3, f));
            }
            break;
        }
    }
}

// A hook the tool's caller installed keeps receiving errors, and is back in place afterwards.
int ForeignHookCalls = 0;
void ForeignHook(void *, int32_t code) {
    if (code == WriteErrorDiskFull) ++ForeignHookCalls;
}

TEST_F(FaultTest, DiskFullKeepsAWriteErrorHookAlreadyInstalled) {
    const std::string mp3 = TenFrameMp3(scratch_);
    WriteErrorHook = ForeignHook;
    ForeignHookCalls = 0;
    SeekIndex *index =
        WriteMadeUpIndexWith(mp3, kMadeUpEntries, [] { fault::FailWrites(1, ERROR_DISK_FULL); });
    EXPECT_EQ(ForeignHookCalls, 1);
    EXPECT_EQ(WriteErrorHook, ForeignHook);
    EXPECT_EQ(index->frameCount, 0);
    DestroyIndex(index);
}

// Writes the system aborts are repeated by the writer, so nothing may be missing: the index
// file is complete and correct.
TEST_F(FaultTest, AbortedWriteWhileTheIndexIsWritten) {
    struct Case {
        const char *what;
        Writing how;
    };
    const Case cases[] = {
        {"aborted", Writing::Calls},
        {"aborted, made-up offsets", Writing::MadeUpOffsets},
    };
    void (*const abort)() = [] { fault::AbortNextWrite(); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.how == Writing::Calls) {
            for (int armAfter : kArmPoints) {
                SCOPED_TRACE(testing::Message() << "after " << armAfter << " offsets");
                WriteTheIndexArmedAfter(mp3_, oracle_, armAfter, abort);
                EXPECT_TRUE(IndexFileMatches(IndexOf(mp3_), mp3_, oracle_));
            }
        } else {
            const std::string mp3 = TenFrameMp3(scratch_);
            SeekIndex *index = WriteMadeUpIndexWith(mp3, kMadeUpEntries, abort);
            EXPECT_EQ(index->frameCount, (int32_t)kMadeUpEntries);
            const IndexFileContents file = ReadIndexFile(IndexPathOf(mp3));
            ASSERT_EQ(file.offsets.size(), kMadeUpEntries);
            for (uint32_t i = 0; i < kMadeUpEntries; ++i) ASSERT_EQ(file.offsets[i], i * 100u);
            DestroyIndex(index);
        }
    }
}

// ---- reads that fail in the middle of a scan ----

// How a row's scan runs; the failure is armed when the scan creates its index file, that is
// after the first chunk has been read and its first frame accepted.
enum class Scanning {
    LikeTheTool,      // the 6000-frame file, as the tool scans it; a later scan must succeed
    EachReaderSetup,  // a stream three times the tool's read-ahead, through every reader set-up
                      // the scan meets; no index may be left and nothing counted
};

// A failed read mid-scan: the scan does not pass what it read for the whole file. No index
// file that loads is left, and the next scan writes a correct one.
TEST_F(FaultTest, ReadFailingInTheMiddleOfAScan) {
    struct Case {
        const char *what;
        Scanning how;
        void (*arm)();
    };
    const Case cases[] = {
        {"fails at submission", Scanning::LikeTheTool,
         [] { fault::FailReads(1, ERROR_GEN_FAILURE); }},
        {"fails at completion", Scanning::LikeTheTool,
         [] { fault::FailReads(1, ERROR_GEN_FAILURE, fault::Stage::AtCompletion); }},
        {"several fail", Scanning::LikeTheTool, [] { fault::FailReads(3, ERROR_ACCESS_DENIED); }},
        {"1 fails at submission, every reader", Scanning::EachReaderSetup,
         [] { fault::FailReads(1, ERROR_ACCESS_DENIED, fault::Stage::AtSubmit); }},
        {"1 fails at completion, every reader", Scanning::EachReaderSetup,
         [] { fault::FailReads(1, ERROR_ACCESS_DENIED, fault::Stage::AtCompletion); }},
        {"3 fail at submission, every reader", Scanning::EachReaderSetup,
         [] { fault::FailReads(3, ERROR_ACCESS_DENIED, fault::Stage::AtSubmit); }},
        {"3 fail at completion, every reader", Scanning::EachReaderSetup,
         [] { fault::FailReads(3, ERROR_ACCESS_DENIED, fault::Stage::AtCompletion); }},
        {"1000 fail at submission, every reader", Scanning::EachReaderSetup,
         [] { fault::FailReads(1000, ERROR_ACCESS_DENIED, fault::Stage::AtSubmit); }},
        {"1000 fail at completion, every reader", Scanning::EachReaderSetup,
         [] { fault::FailReads(1000, ERROR_ACCESS_DENIED, fault::Stage::AtCompletion); }},
    };
    synth::FrameShape mpeg1;  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: about 417 bytes a frame
    mpeg1.version = synth::Mpeg1;
    mpeg1.layer = 3;
    mpeg1.kbps = 128;
    mpeg1.sampleRate = 44100;
    synth::Stream stream;
    stream.Frames(mpeg1, 3 * kMp3ReadBlockSize * kMp3ReadBlockCount / 417);
    int files = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        onIndexCreation = c.arm;
        if (c.how == Scanning::LikeTheTool) {
            fs::remove(IndexOf(mp3_));
            {
                ProcessStateGuard armed;
                IndexPathHook = HookedIndexPath;
                ScanLikeTheTool(mp3_);
            }
            ExpectNoLyingIndex(mp3_, oracle_);
            ScanLikeTheTool(mp3_);
            EXPECT_TRUE(IndexFileMatches(IndexOf(mp3_), mp3_, oracle_));
            continue;
        }
        for (const ReaderSetup &reader : {kToolReader, kSmallBlockReader, kSyncReader,
                                          kUnbufferedSyncReader, kToolReaderWithoutRing}) {
            SCOPED_TRACE(reader.name);
            const std::string path =
                (scratch_.Path() / ("s" + std::to_string(files++) + ".mp3")).string();
            EXPECT_TRUE(synth::WriteBytes(path, stream.bytes));
            ScanOutcome out;
            {
                ProcessStateGuard armed;
                IndexPathHook = HookedIndexPath;
                out = ScanFile(path, reader, true);
            }
            EXPECT_EQ(ReadIndexFile(IndexPathOf(path)).count, 0u);
            EXPECT_EQ(out.frameCount, 0);
            SeekIndex index(path.c_str());
            EXPECT_EQ(LoadIndexFile(&index), -1);
            DestroyIndexContents(&index);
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
