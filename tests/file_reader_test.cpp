// The reader's strategies, its thresholds, the shortened first refills, repositioning and
// files that are still being written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fileio/file_reader.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/reader_test_files.h"

using reader_test::ReadAndCheck;
using reader_test::ReadRestAndCheck;
using reader_test::PatternFile;

namespace {

// Which whole-file form a case expects. Mapped means both mappedView and mapping are set, Copied
// means wholeFile is set, and No means none of the three is set.
enum class Held { No, Mapped, Copied };

// One row per constructor call. It gives the arguments and the state the reader must reach: its
// size, its held form, its buffer size, and, in the overlapped modes, the stored block size and
// the number of free blocks.
struct StrategyCase {
    const char *name;
    ReadMode mode;
    int32_t blockSize, blockCount;
    MemoryHold hold;
    int64_t fileSize;
    Held held;
    int32_t bufferSize;   // the aligned buffer (synchronous) or the slab (overlapped)
    int32_t storedBlock;  // blockSize as stored (overlapped modes only)
};

// The hold rows use {100, 1000}. A 50-byte file is copied, a 500-byte file is mapped, and files of
// 1000 bytes, 5000 bytes or 0 bytes get a buffer instead. Every row that expects a buffer gives it
// the rounded block size times blockCount plus 8191. For example, 8192×4+8191 = 40959, and a
// blockSize of 512 in mode 2 is stored as 8192, so 8192×2+8191 = 24575.
TEST(FileReaderStrategy, ThresholdsAndBufferSizesPickTheStrategy) {
    const ReadMode sync = ReadMode::Sync;
    const StrategyCase cases[] = {
        {"small file copied whole", sync, 8192, 1, {100, 1000}, 50, Held::Copied, 0, 0},
        {"mid-sized file mapped", sync, 8192, 1, {100, 1000}, 500, Held::Mapped, 0, 0},
        {"file at mapMaxSize read normally", sync, 8192, 1, {100, 1000}, 1000, Held::No, 16383, 0},
        {"large file read normally", sync, 8192, 1, {100, 1000}, 5000, Held::No, 16383, 0},
        {"empty file read normally", sync, 8192, 1, {100, 1000}, 0, Held::No, 16383, 0},
        {"empty file not mappable", sync, 8192, 1, {0, 1000}, 0, Held::No, 16383, 0},
        {"mapMaxSize 0 never holds", sync, 8192, 1, kNoMemoryHold, 50, Held::No, 16383, 0},
        {"other modes below 1 as 0", ReadMode(-7), 8192, 1, {100, 1000}, 50, Held::Copied, 0, 0},
        {"mode -1 can hold too", ReadMode::SyncUnbuffered, 8192, 1, {100, 1000}, 500, Held::Mapped,
         0, 0},
        {"blockSize 512 rounds to 8192", sync, 512, 1, kNoMemoryHold, 5000, Held::No, 16383, 0},
        {"blockSize 4000 rounds to 8192", sync, 4000, 1, kNoMemoryHold, 5000, Held::No, 16383, 0},
        {"blockSize 8193 rounds to 16384", sync, 8193, 1, kNoMemoryHold, 5000, Held::No, 24575, 0},
        {"fill 32768", sync, 8192, 4, kNoMemoryHold, 5000, Held::No, 40959, 0},
        {"blockSize 0: direct reads", sync, 0, 4, kNoMemoryHold, 5000, Held::No, 0, 0},
        {"mode 1 never held", ReadMode::ReadAheadUnbuffered, 8192, 4, {100, 1000}, 500, Held::No,
         40959, 8192},
        {"mode 2 never held", ReadMode::ReadAhead, 512, 2, {100, 1000}, 50, Held::No, 24575, 8192},
        {"mode 3 rounds blocks", ReadMode(3), 8193, 1, kNoMemoryHold, 50000, Held::No, 24575,
         16384},
    };
    ScratchDir dir;
    // One scratch directory serves every case. PatternFile rewrites file.bin at the case's size
    // before each new reader opens it.
    for (const StrategyCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = PatternFile(dir, "file.bin", c.fileSize);
        FileReader reader(path.c_str(), c.mode, c.blockSize, c.blockCount, c.hold);
        ASSERT_TRUE(reader.IsOpen());
        EXPECT_EQ(reader.size, c.fileSize);
        EXPECT_EQ(reader.GetSize(), c.fileSize);
        EXPECT_EQ(reader.mappedView != nullptr, c.held == Held::Mapped);
        EXPECT_EQ(reader.mapping != nullptr, c.held == Held::Mapped);
        EXPECT_EQ(reader.wholeFile != nullptr, c.held == Held::Copied);
        EXPECT_EQ(reader.buffer.size, c.bufferSize);
        // Only the overlapped modes keep a block size and a pool of free blocks. The pool starts
        // with exactly blockCount blocks.
        if (c.mode >= ReadMode::ReadAheadUnbuffered) {
            EXPECT_EQ(reader.blockSize, c.storedBlock);
            EXPECT_EQ(reader.freeBlocks.Count(), c.blockCount);
        }
        // Whatever the strategy, reading to the end in 777-byte pieces must return the whole file.
        // The read of 10 that follows must return nothing.
        EXPECT_EQ(ReadRestAndCheck(reader, 777), c.fileSize);
        EXPECT_EQ(ReadAndCheck(reader, 10), 0);
    }
}

TEST(FileReaderStrategy, FailedCopyFallsBackToNormalReads) {
    if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the POSIX fault switchboard";
    ScratchDir dir;
    const std::string path = PatternFile(dir, "file.bin", 300);
    // The one failed read hits the constructor's attempt to copy the 300-byte file, which is below
    // 100 in {1000, 2000}. The reader must then drop the copy and fall back to a normal 16383-byte
    // buffer.
    fault::FailReads(1, ERROR_GEN_FAILURE);
    FileReader reader(path.c_str(), ReadMode::Sync, 8192, 1, MemoryHold{1000, 2000});
    // The switchboard is reset straight after construction. That way the reads made by
    // ReadRestAndCheck are not failed.
    fault::Reset();
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.wholeFile, nullptr);
    EXPECT_EQ(reader.mappedView, nullptr);
    EXPECT_EQ(reader.buffer.size, 16383);
    EXPECT_EQ(ReadRestAndCheck(reader, 64), 300);
}

TEST(FileReaderOpen, MissingFileGivesAReaderThatIsNotOpen) {
    ScratchDir dir;
    for (ReadMode mode : {ReadMode::SyncUnbuffered, ReadMode::Sync, ReadMode::ReadAheadUnbuffered,
                          ReadMode::ReadAhead}) {
        SCOPED_TRACE(static_cast<int>(mode));
        for (const char *name : {"missing.mp3", "caf\xC3\xA9 missing.mp3"}) {
            // The hold {0, 1000} would allow mapping, so the missing file is tried against every
            // strategy's open path.
            FileReader reader(dir.File(name).c_str(), mode, 8192, 4, MemoryHold{0, 1000});
            EXPECT_FALSE(reader.IsOpen());
            EXPECT_EQ(reader.GetSize(), 0);
            char byte = 0;
            EXPECT_EQ(reader.Read(&byte, 1), 0);
            // A reader that is not open answers Seek with true. Every Seek on an open reader in
            // these tests returns false, even one whose target gets clamped.
            EXPECT_TRUE(reader.Seek(0));
            EXPECT_TRUE(reader.Seek(5));
        }
    }
}

TEST(FileReaderOpen, NonAsciiAndLongPathsOpen) {
    ScratchDir dir;
    const std::string accented = PatternFile(dir, "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga.mp3", 20000);
    // U+E000, the first character above the surrogates, in a name that goes through the wide form.
    const std::string privateUse = PatternFile(dir, "\xEE\x80\x80 track.mp3", 12000);
    // Deep enough to push the whole path past 256 bytes.
    const std::string deep = std::string(100, 'x') + "/" + std::string(100, 'y');
    // u8path makes the filesystem read the string as UTF-8, so the directory names match the bytes
    // PatternFile uses.
    std::filesystem::create_directories(std::filesystem::u8path(dir.File(deep)));
    const std::string longPath = PatternFile(dir, deep + "/" + std::string(60, 'z') + ".mp3", 9000);
    // 100 + 1 + 100 + 1 + 60 + 4 bytes come to 266 before the scratch directory prefix is even
    // added.
    ASSERT_GE(longPath.size(), 256u);
    for (const std::string &path : {accented, privateUse, longPath}) {
        for (ReadMode mode : {ReadMode::Sync, ReadMode::ReadAheadUnbuffered}) {
            FileReader reader(path.c_str(), mode, 8192, 4, kNoMemoryHold);
            ASSERT_TRUE(reader.IsOpen()) << path;
            EXPECT_EQ(ReadRestAndCheck(reader, 32768), reader.size);
            // Checks that the file opened really has content, so that matching sizes cannot come
            // from reading zero bytes.
            EXPECT_GT(reader.size, 0);
        }
    }
}

// Each step reads one byte, after a Seek far away for every step but a reader's first, and
// checks how long the refill was.
TEST(FileReaderFill, FirstRefillsAreShortenedByAPhaseSharedByAllReaders) {
    // fills lists the bufferFill expected after each one-byte read. counterAdvance is the value
    // FirstFillCounter must have once every step has run.
    struct Case {
        int32_t blockSize, blockCount;
        std::vector<int32_t> fills;  // alternately reader a, reader b
        int32_t counterAdvance;
    };
    // With a fill of 32768, the first refills alternate between full and half size as the shared
    // counter runs 0, 1, 2 and so on. With 65536 they halve down to 8192 and then start over. A
    // single 8192 block is never shortened and leaves the counter at 0.
    const Case cases[] = {
        {8192, 4, {32768, 16384, 32768, 16384, 32768}, 5},
        {16384, 1, {16384, 8192, 16384, 8192, 16384}, 5},
        {8192, 8, {65536, 32768, 16384, 8192, 65536, 32768}, 6},
        {8192, 1, {8192, 8192, 8192, 8192}, 0},
    };
    ScratchDir dir;
    const std::string path = PatternFile(dir, "file.bin", 1 << 20);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blockSize * c.blockCount);
        // FirstFillCounter is global. Zeroing it puts every case at the same phase, so reader b's
        // first fill shows the step that reader a's fill advanced.
        FirstFillCounter = 0;
        FileReader a(path.c_str(), ReadMode::Sync, c.blockSize, c.blockCount, kNoMemoryHold);
        FileReader b(path.c_str(), ReadMode::Sync, c.blockSize, c.blockCount, kNoMemoryHold);
        FileReader *readers[2] = {&a, &b};
        for (size_t step = 0; step < c.fills.size(); ++step) {
            FileReader &reader = *readers[step % 2];
            // Steps 0 and 1 are each reader's first read, which is already marked for shortening.
            // Later steps need a distant Seek to mark it again.
            if (step >= 2) {
                EXPECT_FALSE(reader.Seek(100000 * (int64_t)step + 13));
                EXPECT_TRUE(reader.shortenNextFill);
            }
            ASSERT_EQ(ReadAndCheck(reader, 1), 1);
            EXPECT_EQ(reader.bufferFill, c.fills[step]) << "step " << step;
            EXPECT_FALSE(reader.shortenNextFill);
        }
        EXPECT_EQ(FirstFillCounter, c.counterAdvance);
        // Later refills before the next Seek are whole.
        const int32_t fill = c.blockSize * c.blockCount;
        // Reading one byte past what is buffered forces one more refill. That refill must be full
        // size and must not move the shared counter.
        ASSERT_EQ(ReadAndCheck(a, a.bufferFill - a.bufferPos + 1), a.bufferFill - a.bufferPos + 1);
        EXPECT_EQ(a.bufferFill, fill);
        EXPECT_EQ(FirstFillCounter, c.counterAdvance);
    }
}

TEST(FileReaderSeek, InsideTheBufferMovesOnlyTheBufferPosition) {
    ScratchDir dir;
    const std::string path = PatternFile(dir, "file.bin", 100000);
    FileReader reader(path.c_str(), ReadMode::Sync, 8192, 2, kNoMemoryHold);
    // Seeking to where the reader already is changes nothing, not even the shortened refill.
    EXPECT_FALSE(reader.Seek(0));
    EXPECT_TRUE(reader.shortenNextFill);
    ASSERT_EQ(ReadAndCheck(reader, 100), 100);
    const int32_t fill = reader.bufferFill;
    ASSERT_GT(fill, 5000);
    // After 100 bytes the position is 100, so this Seek also changes nothing. The flag was already
    // cleared by the refill.
    EXPECT_FALSE(reader.Seek(100));
    EXPECT_FALSE(reader.shortenNextFill);

    const int64_t counter = FirstFillCounter;
    EXPECT_FALSE(reader.Seek(5000));
    // The buffer starts at file offset 0, so a Seek to offset 5000 lands at bufferPos 5000 without
    // a refill.
    EXPECT_EQ(reader.bufferPos, 5000);
    EXPECT_EQ(reader.bufferFill, fill);
    EXPECT_FALSE(reader.shortenNextFill);
    EXPECT_EQ(ReadAndCheck(reader, 10), 10);
    EXPECT_FALSE(reader.Seek(0));  // backwards, still buffered
    EXPECT_EQ(reader.bufferPos, 0);
    EXPECT_EQ(ReadAndCheck(reader, 10), 10);
    // An unchanged counter confirms that neither seek inside the buffer caused a refill.
    EXPECT_EQ(FirstFillCounter, counter);

    // Offset fill is the first byte not in the buffer. The buffer is dropped, with bufferFill set
    // to 0, and the next refill is marked short again.
    EXPECT_FALSE(reader.Seek(fill));  // just past the buffered bytes
    EXPECT_EQ(reader.bufferFill, 0);
    EXPECT_TRUE(reader.shortenNextFill);
    EXPECT_EQ(ReadAndCheck(reader, 10), 10);
}

TEST(FileReaderSeek, TargetsAreClampedToTheFile) {
    ScratchDir dir;
    const std::string path = PatternFile(dir, "file.bin", 50000);
    struct Case {
        const char *name;
        ReadMode mode;
        int32_t blockSize;
        uint32_t mapMaxSize;
    };
    const Case cases[] = {{"buffered", ReadMode::Sync, 8192, 0},
                          {"direct", ReadMode::Sync, 0, 0},
                          {"mapped", ReadMode::Sync, 8192, 100000},
                          {"unbuffered", ReadMode::SyncUnbuffered, 8192, 0},
                          {"overlapped", ReadMode::ReadAheadUnbuffered, 8192, 0},
                          {"overlapped any offset", ReadMode::ReadAhead, 8192, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileReader reader(path.c_str(), c.mode, c.blockSize, 4, MemoryHold{0, c.mapMaxSize});
        ASSERT_TRUE(reader.IsOpen());
        // A target of 60000 is clamped to the 50000-byte size, so the next read returns nothing. A
        // target of -5 is clamped to 0.
        EXPECT_FALSE(reader.Seek(60000));
        EXPECT_EQ(reader.position, 50000);
        EXPECT_EQ(ReadAndCheck(reader, 100), 0);
        EXPECT_FALSE(reader.Seek(-5));
        EXPECT_EQ(reader.position, 0);
        EXPECT_EQ(ReadAndCheck(reader, 100), 100);
        EXPECT_FALSE(reader.Seek(49990));
        // Only 10 bytes remain after offset 49990. The reads that follow, of 100, 0 and -3 bytes,
        // all return 0.
        EXPECT_EQ(ReadAndCheck(reader, 100), 10);
        EXPECT_EQ(ReadAndCheck(reader, 100), 0);
        EXPECT_EQ(ReadAndCheck(reader, 0), 0);
        EXPECT_EQ(ReadAndCheck(reader, -3), 0);
    }
}

TEST(FileReaderSeek, UnbufferedRefillStartsAtTheAlignedOffset) {
    ScratchDir dir;
    const std::string path = PatternFile(dir, "file.bin", 100000);
    FileReader reader(path.c_str(), ReadMode::SyncUnbuffered, 8192, 4, kNoMemoryHold);
    ASSERT_TRUE(reader.IsOpen());
    // 8200 is 8 bytes past the aligned offset 8192.
    EXPECT_FALSE(reader.Seek(8200));
    ASSERT_EQ(ReadAndCheck(reader, 10), 10);
    // The refill began at 8192: the 8 bytes before the position were skipped.
    EXPECT_EQ(reader.bufferPos, 18);
    EXPECT_GT(reader.bufferFill, 18);
    // And at the end of the file a refill that holds nothing past the position ends the read.
    EXPECT_FALSE(reader.Seek(99999));
    EXPECT_EQ(ReadAndCheck(reader, 10), 1);
    EXPECT_EQ(ReadAndCheck(reader, 10), 0);
    EXPECT_FALSE(reader.Seek(40000));
    // The remainder from offset 40000 of the 100000-byte file is 60000 bytes.
    EXPECT_EQ(ReadRestAndCheck(reader, 12345), 60000);
}

TEST(FileReaderGrowing, FileHeldOpenForWritingIsReadAsItGrows) {
    // The overlapped modes are in file_reader_overlapped_test.cpp, on both backends.
    ScratchDir dir;
    // Each synchronous mode is tried with a plain name and with a name holding non-ASCII UTF-8
    // bytes.
    for (ReadMode mode : {ReadMode::Sync, ReadMode::SyncUnbuffered}) {
        reader_test::ReadGrowingFile(dir.File("growing.mp3"), mode);
        reader_test::ReadGrowingFile(dir.File("growing caf\xC3\xA9.mp3"), mode);
    }
}

TEST(FileReaderGrowing, UnsharedFileKeepsItsSize) {
    ScratchDir dir;
    const std::string path = PatternFile(dir, "file.bin", 5000);
    FileReader reader(path.c_str(), ReadMode::Sync, 8192, 1, kNoMemoryHold);
    ASSERT_TRUE(reader.IsOpen());
    // A file that no writer holds open is not marked for refreshSize. GetSize keeps the size that
    // was found at open.
    EXPECT_FALSE(reader.refreshSize);
    EXPECT_EQ(reader.GetSize(), 5000);
}

}  // namespace
