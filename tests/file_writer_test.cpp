// FileWriter on real files in each mode: what reaches the file and when, repositioning, the
// sector rule of the unbuffered mode, append, the block pool, and (POSIX switchboard) failed,
// full and aborted writes.
#include "fileio/file_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/open_flags.h"
#include "tests/scratch_dir.h"
#include "tests/whole_file.h"

namespace fs = std::filesystem;

namespace {

std::vector<int32_t> hookCodes;
void RecordWriteError(void *, int32_t code) { hookCodes.push_back(code); }

// Byte i of the test data; depends on the offset so that data landing in the wrong place shows.
uint8_t PatternByte(int64_t i) { return (uint8_t)((i * 131 + (i >> 9) + 7) & 0xFF); }

std::vector<uint8_t> Pattern(int64_t begin, int64_t count) {
    std::vector<uint8_t> bytes((size_t)count);
    for (int64_t i = 0; i < count; ++i) bytes[(size_t)i] = PatternByte(begin + i);
    return bytes;
}

// Writes `count` pattern bytes starting at pattern offset `begin`, in pieces of `piece` bytes.
void WritePattern(FileWriter &writer, int64_t begin, int64_t count, int32_t piece) {
    std::vector<uint8_t> bytes = Pattern(begin, count);
    for (int64_t done = 0; done < count; done += piece) {
        int32_t n = (int32_t)std::min<int64_t>(piece, count - done);
        ASSERT_EQ(writer.Write(bytes.data() + done, n), n);
    }
}

class FileWriterTest : public ::testing::Test {
protected:
    void SetUp() override { hookCodes.clear(); }
    fs::path File(const char *name) const { return scratch_.Path() / name; }
    static std::string Utf8(const fs::path &path) { return path.u8string(); }

    // A directory of its own: several test processes may run at once on one machine.
    ScratchDir scratch_;
};

const WriteMode kAllModes[] = {WriteMode::Sync, WriteMode::Async, WriteMode::AsyncWriteThrough,
                               WriteMode::AsyncUnbuffered, WriteMode::Buffered};

int64_t OnSectors(int64_t n) { return (n + 4095) / 4096 * 4096; }

TEST_F(FileWriterTest, SmallWriteStaysInTheCurrentBlockUntilSeekOrDestroy) {
    fs::path path = File("small.bin");
    {
        FileWriter writer(Utf8(path).c_str(), WriteMode::Async, 8192, 16, 16, false, false);
        ASSERT_TRUE(writer.IsOpen());
        EXPECT_EQ(WriteUint32LE(0x11223344u, &writer), 4);
        EXPECT_EQ(writer.pendingBlocks.Count(), 0);
        EXPECT_EQ(writer.position, 0);
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_EQ(writer.GetSize(), 4);  // the bytes held in the current block count
    }
    EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));

    {
        FileWriter writer(Utf8(path).c_str(), WriteMode::Async, 8192, 16, 16, false, false);
        WritePattern(writer, 0, 6, 6);
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_FALSE(writer.Seek(6));
        EXPECT_EQ(ReadWholeFile(path), Pattern(0, 6));
        EXPECT_EQ(writer.pendingBlocks.Count(), 0);
    }
}

TEST_F(FileWriterTest, AFullBlockIsIssuedAtOnceAndOneByteMoreStartsTheNext) {
    fs::path path = File("block.bin");
    {
        FileWriter writer(Utf8(path).c_str(), WriteMode::Async, 8192, 16, 16, false, false);
        WritePattern(writer, 0, 8192, 8192);
        EXPECT_EQ(writer.position, 8192);
        EXPECT_EQ(writer.highWater, 8192);
        // Issued: in flight, or already done and back to an empty current block.
        EXPECT_EQ(((WriteBlock *)writer.idleBlocks.At(0))->fill, 0);
        EXPECT_EQ(writer.idleBlocks.Count() + writer.pendingBlocks.Count(), 16);
        WritePattern(writer, 8192, 1, 1);
        EXPECT_EQ(writer.position, 8192);
        EXPECT_EQ(((WriteBlock *)writer.idleBlocks.At(0))->fill, 1);
        EXPECT_EQ(writer.GetSize(), 8193);
    }
    EXPECT_EQ(ReadWholeFile(path), Pattern(0, 8193));
}

// Write-behind: full blocks go to the system and the caller goes on without waiting for them;
// only Flush waits. A writer that saw each write through right after issuing it would still
// write the right bytes, only one block at a time. (POSIX: the switchboard counts the calls
// that may block, and io_uring leaves the writes running.)
TEST_F(FileWriterTest, FullBlocksAreLeftWritingWhileTheCallerGoesOn) {
    if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the POSIX fault switchboard";
    if (!fault::IoRingAvailable()) GTEST_SKIP() << "needs io_uring, which this system does not offer";
    for (WriteMode mode : {WriteMode::Async, WriteMode::AsyncWriteThrough, WriteMode::AsyncUnbuffered}) {
        SCOPED_TRACE(static_cast<int>(mode));
        fs::path path = File("behind.bin");
        {
            FileWriter writer(Utf8(path).c_str(), mode, 8192, 8, 8, false, false);
            ASSERT_TRUE(writer.IsOpen());
            const int64_t waitsBefore = fault::WaitCalls();
            WritePattern(writer, 0, 6 * 8192, 1000);
            EXPECT_EQ(fault::WaitCalls(), waitsBefore) << "the caller waited for a write";
            // Every issued block is still tracked: nothing was collected (idle blocks were at
            // hand), so each one was handed to the system and left there.
            EXPECT_EQ(writer.pendingBlocks.Count(), 6);
            EXPECT_EQ(writer.position, 6 * 8192);
            writer.Flush(true);
            EXPECT_GT(fault::WaitCalls(), waitsBefore);
            EXPECT_EQ(writer.pendingBlocks.Count(), 0);
            EXPECT_EQ(writer.writeErrors, 0);
        }
        EXPECT_EQ(ReadWholeFile(path), Pattern(0, 6 * 8192));
    }
}

// Every mode, with io_uring and (POSIX) with overlapped calls that complete at once.
TEST_F(FileWriterTest, LongStreamsInOddPiecesArriveWhole) {
    const int64_t total = 300000;
    for (bool synchronousIo : {false, true}) {
        if (synchronousIo && !fault::FaultInjectionAvailable()) continue;
        if (fault::FaultInjectionAvailable()) fault::ForceSynchronousIo(synchronousIo);
        for (WriteMode mode : kAllModes) {
            for (int32_t piece : {4, 1000, 70001}) {
                SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << " piece "
                                                << piece << " synchronous " << synchronousIo);
                fs::path path = File("stream.bin");
                {
                    FileWriter writer(Utf8(path).c_str(), mode, 8192, 4, 3, false, false);
                    ASSERT_TRUE(writer.IsOpen());
                    WritePattern(writer, 0, total, piece);
                    EXPECT_EQ(writer.GetSize(), total);
                    EXPECT_LE(writer.idleBlocks.Count() + writer.pendingBlocks.Count(), 4);
                }
                std::vector<uint8_t> expected = Pattern(0, total);
                if (mode == WriteMode::AsyncUnbuffered)
                    expected.resize((size_t)OnSectors(total), 0);
                EXPECT_EQ(ReadWholeFile(path), expected);
            }
        }
    }
}

// The index file's pattern: write everything, go back to 12 and patch four bytes. The length
// stays; in the unbuffered mode the file ends on a whole sector with zeros behind the data.
TEST_F(FileWriterTest, SeekBackPatchesInPlaceAndKeepsTheLength) {
    for (WriteMode mode : kAllModes) {
        for (int64_t n : {40, 10000}) {
            SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << " n " << n);
            fs::path path = File("patch.bin");
            {
                FileWriter writer(Utf8(path).c_str(), mode, 4096, 2, 2, false, false);
                WritePattern(writer, 0, n, 7);
                EXPECT_FALSE(writer.Seek(12));
                // The unbuffered file already ends on a whole sector.
                int64_t size = mode == WriteMode::AsyncUnbuffered ? OnSectors(n) : n;
                EXPECT_EQ(writer.GetSize(), size);
                EXPECT_EQ(WriteUint32LE(0xA1B2C3D4u, &writer), 4);
                EXPECT_EQ(writer.GetSize(), size);
            }
            std::vector<uint8_t> expected = Pattern(0, n);
            expected[12] = 0xD4;
            expected[13] = 0xC3;
            expected[14] = 0xB2;
            expected[15] = 0xA1;
            if (mode == WriteMode::AsyncUnbuffered) expected.resize((size_t)OnSectors(n), 0);
            EXPECT_EQ(ReadWholeFile(path), expected);
        }
    }
}

TEST_F(FileWriterTest, SeekPastTheEndLeavesZerosBetween) {
    for (WriteMode mode : kAllModes) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode));
        fs::path path = File("gap.bin");
        {
            FileWriter writer(Utf8(path).c_str(), mode, 4096, 2, 2, false, false);
            WritePattern(writer, 0, 10, 10);
            EXPECT_FALSE(writer.Seek(5000));
            EXPECT_EQ(writer.GetSize(), 5000);
            WritePattern(writer, 5000, 3, 3);
            EXPECT_EQ(writer.GetSize(), 5003);
        }
        std::vector<uint8_t> expected(5003, 0);
        std::vector<uint8_t> head = Pattern(0, 10), tail = Pattern(5000, 3);
        std::copy(head.begin(), head.end(), expected.begin());
        std::copy(tail.begin(), tail.end(), expected.begin() + 5000);
        if (mode == WriteMode::AsyncUnbuffered) expected.resize((size_t)OnSectors(5003), 0);
        EXPECT_EQ(ReadWholeFile(path), expected);
    }
}

TEST_F(FileWriterTest, UnbufferedWritesWholeSectorsAndKeepsWhatFollows) {
    fs::path path = File("sector.bin");
    {
        FileWriter writer(Utf8(path).c_str(), WriteMode::AsyncUnbuffered, 4096, 4, 4, false, false);
        WritePattern(writer, 0, 100, 100);
    }
    std::vector<uint8_t> expected = Pattern(0, 100);
    expected.resize(4096, 0);
    EXPECT_EQ(ReadWholeFile(path), expected);

    // Rewriting the start of a longer file must not clobber the rest of its sectors.
    std::vector<uint8_t> old = Pattern(1000000, 9000);
    std::ofstream(path, std::ios::binary).write((const char *)old.data(), (std::streamsize)old.size());
    {
        FileWriter writer(Utf8(path).c_str(), WriteMode::AsyncUnbuffered, 8192, 2, 2, true, false);
        EXPECT_EQ(writer.mode,
                  WriteMode::Async);  // append turns the unbuffered mode into plain overlapped
    }
    {
        FileWriter writer(Utf8(path).c_str(), WriteMode::AsyncUnbuffered, 4096, 2, 2, false, false);
        WritePattern(writer, 0, 4200, 4200);
        EXPECT_FALSE(writer.Seek(5000));
        WritePattern(writer, 5000, 20, 20);
    }
    expected = Pattern(0, 4200);
    expected.resize(8192, 0);
    std::vector<uint8_t> patch = Pattern(5000, 20);
    std::copy(patch.begin(), patch.end(), expected.begin() + 5000);
    EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST_F(FileWriterTest, BlockSizesAndModes) {
    struct Case {
        WriteMode mode;
        int32_t blockSize;
        bool append;
        WriteMode effectiveMode;
        int32_t expectedBlockSize;
    };
    const WriteMode unbuffered = WriteMode::AsyncUnbuffered;
    const Case cases[] = {
        {unbuffered, 1000, false, unbuffered, 4096},
        {unbuffered, 4096, false, unbuffered, 4096},
        {unbuffered, 8193, false, unbuffered, 12288},
        {unbuffered, 0, false, unbuffered, 4096},
        {unbuffered, -7, false, unbuffered, 4096},
        {unbuffered, 1000, true, WriteMode::Async, 1000},
        {WriteMode::Async, 1000, false, WriteMode::Async, 1000},
        {WriteMode::AsyncWriteThrough, 8193, false, WriteMode::Async, 8193},
        {WriteMode::Async, 0, false, WriteMode::Async, 4096},
        {WriteMode::Sync, 1000, false, WriteMode::Sync, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " size "
                                        << c.blockSize << " append " << c.append);
        fs::path path = File("sizes.bin");
        FileWriter writer(Utf8(path).c_str(), c.mode, c.blockSize, 3, 3, c.append, false);
        ASSERT_TRUE(writer.IsOpen());
        EXPECT_EQ(writer.mode, c.effectiveMode);
        EXPECT_EQ(writer.blockSize, c.expectedBlockSize);
        EXPECT_EQ(writer.idleBlocks.Count(), c.mode == WriteMode::Sync ? 0 : 3);
        for (int32_t i = 0; i < writer.idleBlocks.Count(); ++i) {
            WriteBlock *block = (WriteBlock *)writer.idleBlocks.At(i);
            EXPECT_EQ(block->capacity, c.expectedBlockSize);
            EXPECT_EQ((uintptr_t)block->data % 4096, 0u);
        }
        // What the modes stand for: unbuffered writes go past the cache, write-through ones
        // reach the disk before they count as done.
        if (UnbufferedOpensWork(scratch_.Path())) {
            const int flags = OpenFlagsOf(path);
            ASSERT_NE(flags, -1);
            const bool unbufferedOpen = c.mode == unbuffered && !c.append;
            EXPECT_EQ((flags & kOpenUnbuffered) != 0, unbufferedOpen) << std::oct << flags;
            // Unbuffered writes are written through as well.
            const bool writeThrough = c.mode == WriteMode::AsyncWriteThrough || c.mode == unbuffered;
            EXPECT_EQ((flags & kOpenWriteThrough) != 0, writeThrough) << std::oct << flags;
        }
        WritePattern(writer, 0, 5, 5);  // a zero-sized block must not make this spin
    }
}

TEST_F(FileWriterTest, AppendContinuesAtTheEndAndKeepsTheOldBytes) {
    const int64_t old = 5000;
    for (WriteMode mode : kAllModes) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode));
        fs::path path = File("append.bin");
        std::vector<uint8_t> before = Pattern(0, old);
        std::ofstream(path, std::ios::binary)
            .write((const char *)before.data(), (std::streamsize)before.size());
        {
            FileWriter writer(Utf8(path).c_str(), mode, 4096, 2, 2, true, false);
            ASSERT_TRUE(writer.IsOpen());
            EXPECT_EQ(writer.GetSize(), old);
            EXPECT_EQ(writer.position, old);
            WritePattern(writer, old, 9000, 333);
        }
        EXPECT_EQ(ReadWholeFile(path), Pattern(0, old + 9000));
    }
}

TEST_F(FileWriterTest, NotOpenWriterRefusesEverything) {
    std::string missing = Utf8(File("no_such_dir") / "x.bin");
    for (WriteMode mode : kAllModes) {
        for (const char *path : {(const char *)nullptr, missing.c_str()}) {
            SCOPED_TRACE(testing::Message()
                         << "mode " << static_cast<int>(mode) << " null " << (path == nullptr));
            FileWriter writer(path, mode, 4096, 4, 4, false, false);
            EXPECT_FALSE(writer.IsOpen());
            EXPECT_EQ(writer.idleBlocks.Count(), 0);
            EXPECT_EQ(writer.Write("abcd", 4), 0);
            EXPECT_EQ(WriteUint32LE(1, &writer), 0);
            EXPECT_TRUE(writer.Seek(12));
            EXPECT_EQ(writer.GetSize(), 0);
            writer.Flush(true);
        }
    }
    EXPECT_FALSE(fs::exists(File("no_such_dir")));
}

TEST_F(FileWriterTest, BlocksAreMadeOnDemandUpToMaxPending) {
    fs::path path = File("demand.bin");
    {
        FileWriter writer(Utf8(path).c_str(), WriteMode::Async, 4096, 0, 2, false, false);
        ASSERT_TRUE(writer.IsOpen());
        EXPECT_EQ(writer.idleBlocks.Count(), 0);
        WritePattern(writer, 0, 1, 1);
        EXPECT_EQ(writer.idleBlocks.Count(), 1);
        std::vector<uint8_t> bytes = Pattern(1, 100000);
        for (int64_t done = 0; done < 100000; done += 1500) {
            int32_t n = (int32_t)std::min<int64_t>(1500, 100000 - done);
            writer.Write(bytes.data() + done, n);
            EXPECT_LE(writer.pendingBlocks.Count(), 2);
            EXPECT_LE(writer.idleBlocks.Count() + writer.pendingBlocks.Count(), 2);
        }
    }
    EXPECT_EQ(ReadWholeFile(path), Pattern(0, 100001));
}

// A block whose memory cannot be had is never made; the data that has nowhere to go is
// dropped and reported like a failed write, and the writer stays usable.
TEST_F(FileWriterTest, BlocksWithoutStorageAreNeverWrittenInto) {
    WriteErrorHook = RecordWriteError;
    fs::path path = File("nomem.bin");
    {
        FileWriter writer(Utf8(path).c_str(), WriteMode::Async, INT32_MAX - 100, 2, 2, false,
                          false);
        ASSERT_TRUE(writer.IsOpen());
        EXPECT_EQ(writer.idleBlocks.Count(), 0);
        EXPECT_EQ(writer.Write("abcd", 4), 4);
        EXPECT_EQ(writer.writeErrors, 1);
        EXPECT_FALSE(writer.Seek(0));
    }
    EXPECT_EQ(hookCodes, (std::vector<int32_t>{WriteErrorOther}));
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(FileWriterTest, NegativeSeekIsRefusedByTheOverlappedModes) {
    fs::path path = File("negative.bin");
    FileWriter writer(Utf8(path).c_str(), WriteMode::AsyncUnbuffered, 4096, 2, 2, false, false);
    WritePattern(writer, 0, 10, 10);
    EXPECT_TRUE(writer.Seek(-12));
    EXPECT_EQ(writer.GetSize(), 10);
}

// --- Failures injected through the POSIX switchboard ---------------------------------------

class FileWriterFaultTest : public FileWriterTest {
protected:
    void SetUp() override {
        if (!fault::FaultInjectionAvailable())
            GTEST_SKIP() << "fault injection needs the POSIX layer's switchboard";
        FileWriterTest::SetUp();
    }
};

// One block-sized write fails; its data is dropped (a zero-filled hole remains once later data
// lands behind it), the hook hears of it once with the right code, and writing goes on.
TEST_F(FileWriterFaultTest, FailedWriteIsReportedDroppedAndWritingGoesOn) {
    struct Case {
        WriteMode mode;
        fault::Stage stage;
        uint32_t error;
        int32_t code;
    };
    const Case cases[] = {
        {WriteMode::Async, fault::Stage::AtSubmit, ERROR_DISK_FULL, WriteErrorDiskFull},
        {WriteMode::Async, fault::Stage::AtCompletion, ERROR_DISK_FULL, WriteErrorDiskFull},
        {WriteMode::Async, fault::Stage::AtCompletion, ERROR_ACCESS_DENIED, WriteErrorOther},
        {WriteMode::AsyncUnbuffered, fault::Stage::AtCompletion, ERROR_DISK_FULL,
         WriteErrorDiskFull},
        {WriteMode::AsyncWriteThrough, fault::Stage::AtSubmit, ERROR_GEN_FAILURE, WriteErrorOther},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << static_cast<int>(c.mode) << " error " << c.error << " at "
                     << (c.stage == fault::Stage::AtSubmit ? "submit" : "completion"));
        fs::path path = File("fail.bin");
        hookCodes.clear();
        WriteErrorHook = RecordWriteError;
        int32_t errors = 0;
        {
            FileWriter writer(Utf8(path).c_str(), c.mode, 4096, 4, 4, false, false);
            WritePattern(writer, 0, 4096, 4096);  // first block goes out fine
            writer.Flush(true);
            fault::FailWrites(1, c.error, c.stage);
            WritePattern(writer, 4096, 4096, 1000);  // the second one fails
            WritePattern(writer, 8192, 5000, 1000);  // the rest goes on
            writer.Flush(true);
            errors = writer.writeErrors;
        }
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(hookCodes, (std::vector<int32_t>{c.code}));
        std::vector<uint8_t> expected = Pattern(0, 13192);
        std::fill(expected.begin() + 4096, expected.begin() + 8192, 0);
        if (c.mode == WriteMode::AsyncUnbuffered) expected.resize((size_t)OnSectors(13192), 0);
        EXPECT_EQ(ReadWholeFile(path), expected);
    }
}

TEST_F(FileWriterFaultTest, SyncWriteFailureReturnsWhatTheSystemWrote) {
    for (bool withHook : {true, false}) {
        SCOPED_TRACE(withHook ? "hook set" : "no hook");
        hookCodes.clear();
        WriteErrorHook = withHook ? RecordWriteError : nullptr;
        fs::path path = File("sync.bin");
        {
            FileWriter writer(Utf8(path).c_str(), WriteMode::Sync, 0, 0, 0, false, false);
            WritePattern(writer, 0, 10, 10);
            fault::FailWrites(1, ERROR_DISK_FULL);
            std::vector<uint8_t> lost = Pattern(10, 10);
            EXPECT_EQ(writer.Write(lost.data(), 10), 0);
            EXPECT_EQ(writer.position, 10);
            WritePattern(writer, 10, 10, 10);
        }
        EXPECT_EQ(hookCodes, withHook ? std::vector<int32_t>{WriteErrorDiskFull} : std::vector<int32_t>{});
        EXPECT_EQ(ReadWholeFile(path), Pattern(0, 20));
    }
}

// An aborted write reached nothing: the same block goes out again at its own offset, so the
// file is complete and no error is reported.
TEST_F(FileWriterFaultTest, AbortedWriteIsReissuedAtItsOwnOffset) {
    WriteErrorHook = RecordWriteError;
    for (WriteMode mode : {WriteMode::Async, WriteMode::AsyncUnbuffered}) {
        for (int abortAt : {0, 2}) {
            SCOPED_TRACE(testing::Message()
                         << "mode " << static_cast<int>(mode) << " abort write " << abortAt);
            fs::path path = File("abort.bin");
            {
                FileWriter writer(Utf8(path).c_str(), mode, 4096, 2, 2, false, false);
                WritePattern(writer, 0, 4096 * abortAt, 4096);
                fault::AbortNextWrite();
                WritePattern(writer, 4096 * abortAt, 30000 - 4096 * abortAt, 999);
                writer.Flush(true);
                EXPECT_EQ(writer.writeErrors, 0);
            }
            std::vector<uint8_t> expected = Pattern(0, 30000);
            if (mode == WriteMode::AsyncUnbuffered) expected.resize((size_t)OnSectors(30000), 0);
            EXPECT_EQ(ReadWholeFile(path), expected);
        }
    }
    EXPECT_TRUE(hookCodes.empty());
}

}  // namespace
