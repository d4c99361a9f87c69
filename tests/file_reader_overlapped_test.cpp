// Overlapped read-ahead: block reads in flight, re-aiming after Seek, failed and empty block
// reads, and destruction with reads still running. Every test runs with io_uring and with the
// overlapped calls forced to complete at once (as where io_uring is missing); on Windows only
// the system's own behaviour is there to test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fileio/file_reader.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/open_flags.h"
#include "tests/reader_test_files.h"

using reader_test::ReadAndCheck;
using reader_test::ReadRestAndCheck;
using reader_test::PatternFile;

namespace {

enum class Backend { Ring, Synchronous };

class FileReaderOverlapped : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Synchronous) {
            if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the POSIX fault switchboard";
            fault::ForceSynchronousIo(true);
        } else if (fault::FaultInjectionAvailable() && !fault::IoRingAvailable()) {
            GTEST_SKIP() << "needs io_uring, which this system does not offer (the Synchronous "
                            "run covers the fallback)";
        }
    }
    ScratchDir dir;
};

INSTANTIATE_TEST_SUITE_P(Backends, FileReaderOverlapped,
                         testing::Values(Backend::Ring, Backend::Synchronous),
                         [](const testing::TestParamInfo<Backend> &info) {
                             return info.param == Backend::Ring ? "Ring" : "Synchronous";
                         });

const ReadBlock *FirstReady(const FileReader &reader) {
    return (const ReadBlock *)reader.readyBlocks.At(0);
}

int32_t BlocksInQueues(const FileReader &reader) {
    return reader.freeBlocks.Count() + reader.pendingBlocks.Count() + reader.readyBlocks.Count();
}

TEST_P(FileReaderOverlapped, WholeFilesOfEveryShape) {
    const int64_t sizes[] = {0, 100, 8191, 8192, 32768, 40960 + 123, 300000};
    for (int64_t size : sizes) {
        const std::string path = PatternFile(dir, "file.bin", size);
        for (ReadMode mode : {ReadMode::ReadAheadUnbuffered, ReadMode::ReadAhead}) {
            for (int32_t chunk : {32768, 1000, 8192}) {
                SCOPED_TRACE(testing::Message() << "size " << size << " mode "
                                                << static_cast<int>(mode) << " chunk " << chunk);
                FileReader reader(path.c_str(), mode, 8192, 4, kNoMemoryHold);
                ASSERT_TRUE(reader.IsOpen());
                EXPECT_EQ(ReadRestAndCheck(reader, chunk), size);
                EXPECT_FALSE(reader.failed);
                // Every block read was needed: nothing is in flight past the end, and every
                // block is idle again.
                EXPECT_EQ(reader.pendingBlocks.Count(), 0);
                EXPECT_EQ(reader.readyBlocks.Count(), 0);
                EXPECT_EQ(reader.freeBlocks.Count(), 4);
                // The last read issued was the block holding the last byte.
                EXPECT_EQ(reader.readAheadPos, (size + 8191) / 8192 * 8192);
            }
        }
    }
}

TEST_P(FileReaderOverlapped, FirstReadLeavesOneMoreBlockInFlight) {
    const std::string path = PatternFile(dir, "file.bin", 200000);
    // The file just written is in the cache, where it would be read through the cache: taken
    // for one that is not, it is read past the cache.
    if (fault::FaultInjectionAvailable()) fault::CacheProbeFails(1, false);
    FileReader reader(path.c_str(), ReadMode::ReadAheadUnbuffered, 8192, 4, kNoMemoryHold);
    // Four times: issue one block and wait for it. The pass that completes the request issues
    // the fifth block, and the call ends by issuing a sixth.
    ASSERT_EQ(ReadAndCheck(reader, 32768), 32768);
    if (fault::FaultInjectionAvailable() && GetParam() == Backend::Ring) {
        // The last block issued is still the system's: handed over, not finished on the spot
        // (as it would be on a handle opened without the overlapped flag).
        int32_t handedOver = 0;
        for (int32_t i = 0; i < reader.pendingBlocks.Count(); ++i) {
            handedOver += ((const ReadBlock *)reader.pendingBlocks.At(i))->bytesValid == 0;
        }
        EXPECT_GE(handedOver, 1);
    }
    EXPECT_EQ(reader.pendingBlocks.Count() + reader.readyBlocks.Count(), 2);
    EXPECT_EQ(reader.freeBlocks.Count(), 2);
    EXPECT_EQ(reader.readAheadPos, 49152);
    // Reads in flight build up over the following calls, up to the number of blocks.
    ASSERT_EQ(ReadAndCheck(reader, 100), 100);
    EXPECT_EQ(reader.pendingBlocks.Count() + reader.readyBlocks.Count(), 4);
    EXPECT_EQ(reader.freeBlocks.Count(), 0);
    EXPECT_EQ(reader.readAheadPos, 65536);

    // What the numbers stand for: the reads run ahead of the position, while the caller works,
    // on a file opened past the cache (where its file system allows that), and a read that has
    // to wait for the disk waits (a non-blocking descriptor would make it fail instead).
    int32_t ahead = 0;
    for (const PtrList *list : {&reader.pendingBlocks, &reader.readyBlocks}) {
        for (int32_t i = 0; i < list->Count(); ++i) {
            ahead += ((const ReadBlock *)list->At(i))->FileOffset() > reader.position;
        }
    }
    EXPECT_GE(ahead, 2);
    if (UnbufferedOpensWork(dir.Path())) {
        const int flags = OpenFlagsOf(std::filesystem::u8path(path));
        ASSERT_NE(flags, -1);
        EXPECT_NE(flags & kOpenUnbuffered, 0) << std::oct << flags;
        if (GetParam() == Backend::Ring) {
            EXPECT_EQ(flags & kOpenNonBlocking, 0) << std::oct << flags;
        }
    }
}

// An unbuffered reader reads through the cache when the file's first block is in it, past the
// cache when it is not or when the system cannot tell; the bytes are the same either way.
TEST_P(FileReaderOverlapped, CachedFilesAreReadThroughTheCache) {
    if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the POSIX fault switchboard";
    struct Case {
        const char *what;
        int probeFailures;  // 0: the probe asks the system (a file just written is cached)
        bool refused;
        bool pastTheCache;
    };
    const Case cases[] = {
        {"cached", 0, false, false},
        {"not cached", 1, false, true},
        {"the system cannot tell", 1, true, true},
    };
    const std::string path = PatternFile(dir, "file.bin", 300000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.probeFailures > 0) fault::CacheProbeFails(c.probeFailures, c.refused);
        FileReader reader(path.c_str(), ReadMode::ReadAheadUnbuffered, 65536, 4, kNoMemoryHold);
        ASSERT_TRUE(reader.IsOpen());
        ASSERT_EQ(ReadAndCheck(reader, 1000), 1000);
        if (UnbufferedOpensWork(dir.Path())) {
            const int flags = OpenFlagsOf(std::filesystem::u8path(path));
            ASSERT_NE(flags, -1);
            // Where the system cannot tell, every file is read past the cache.
            const bool pastTheCache = c.pastTheCache || !CacheProbesWork(path);
            EXPECT_EQ((flags & kOpenUnbuffered) != 0, pastTheCache) << std::oct << flags;
            if (GetParam() == Backend::Ring && pastTheCache) {
                EXPECT_EQ(flags & kOpenNonBlocking, 0) << std::oct << flags;
            }
            // A read of cached data is a copy, done at once; only reads past the cache are left
            // running (the block read ahead is still in flight, not yet collected).
            ASSERT_GT(reader.pendingBlocks.Count(), 0);
            const ReadBlock *ahead = (const ReadBlock *)reader.pendingBlocks.At(0);
            EXPECT_EQ(ahead->bytesValid != 0, !pastTheCache || GetParam() != Backend::Ring);
        }
        EXPECT_EQ(ReadRestAndCheck(reader, 32768), 300000 - 1000);
    }
}

// A block whose read has finished is taken as it is, without a call that would wait: the
// caller waits only when none of the reads in flight has brought what it asks for. (POSIX: the
// switchboard counts the calls that may block.)
TEST_P(FileReaderOverlapped, FinishedReadsAreTakenWithoutWaiting) {
    if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the POSIX fault switchboard";
    const std::string path = PatternFile(dir, "file.bin", 200000);
    FileReader reader(path.c_str(), ReadMode::ReadAheadUnbuffered, 8192, 4, kNoMemoryHold);
    ASSERT_EQ(ReadAndCheck(reader, 100), 100);
    // Blocks 0 and 1 are in hand; let every read in flight finish before going on.
    ASSERT_GE(reader.readAheadPos, 16384);
    for (int32_t i = 0; i < reader.pendingBlocks.Count(); ++i) {
        ReadBlock *block = (ReadBlock *)reader.pendingBlocks.At(i);
        DWORD got = 0;
        if (block->bytesValid == 0) {
            ASSERT_TRUE(GetOverlappedResult(reader.handle, &block->overlapped, &got, TRUE));
        }
    }
    const int64_t waitsBefore = fault::WaitCalls();
    ASSERT_EQ(ReadAndCheck(reader, 16384 - 100), 16384 - 100);
    EXPECT_EQ(fault::WaitCalls(), waitsBefore) << "waited for a read that had finished";
    // Past what was in hand, a wait is allowed again (the read may still be running).
    EXPECT_EQ(ReadAndCheck(reader, 50000), 50000);
}

TEST_P(FileReaderOverlapped, BlockReadsStartAtTheAlignedOffsetOnlyInMode1) {
    const std::string path = PatternFile(dir, "file.bin", 100000);
    for (ReadMode mode : {ReadMode::ReadAheadUnbuffered, ReadMode::ReadAhead}) {
        SCOPED_TRACE(static_cast<int>(mode));
        FileReader reader(path.c_str(), mode, 8192, 4, kNoMemoryHold);
        EXPECT_FALSE(reader.Seek(8200));
        EXPECT_EQ(reader.readAheadPos, 8200);
        ASSERT_EQ(ReadAndCheck(reader, 10), 10);
        ASSERT_NE(FirstReady(reader), nullptr);
        EXPECT_EQ(FirstReady(reader)->FileOffset(),
                  mode == ReadMode::ReadAheadUnbuffered ? 8192 : 8200);
        EXPECT_EQ(ReadRestAndCheck(reader, 32768), 100000 - 8210);
    }
}

TEST_P(FileReaderOverlapped, SeekKeepsTheReadAheadOnlyWhereItStaysUseful) {
    const std::string path = PatternFile(dir, "file.bin", 200000);
    struct Case {
        int32_t readFirst;  // bytes read from 0 before the Seek
        int64_t target;
        bool keeps;
    };
    // After reading 100 bytes the first ready block starts at 0; after 10000 bytes at 8192.
    const Case cases[] = {
        {0, 100, false},       // nothing ready
        {100, 5000, true},     // inside the first ready block
        {100, 20000, true},    // past it, not past the next read to issue
        {100, 150000, false},  // past the next read to issue
        {10000, 12000, true},  // inside the first ready block
        {10000, 100, false},   // before the first ready block
        {10000, 9000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.readFirst << " then " << c.target);
        FileReader reader(path.c_str(), ReadMode::ReadAheadUnbuffered, 8192, 4, kNoMemoryHold);
        if (c.readFirst > 0) {
            ASSERT_EQ(ReadAndCheck(reader, c.readFirst), c.readFirst);
        }
        const int64_t before = reader.readAheadPos;
        EXPECT_FALSE(reader.Seek(c.target));
        EXPECT_EQ(reader.readAheadPos, c.keeps ? before : c.target);
        // Blocks from before the Seek deliver only what lies at the new position.
        const int64_t readsBefore = fault::ReadCalls();
        EXPECT_EQ(ReadAndCheck(reader, 20000), 20000);
        if (c.keeps && fault::FaultInjectionAvailable()) {
            // What was in hand is not read again: every read issued is for a new block.
            EXPECT_EQ(fault::ReadCalls() - readsBefore, (reader.readAheadPos - before) / 8192);
        }
        EXPECT_FALSE(reader.Seek(c.target / 2));
        EXPECT_EQ(ReadAndCheck(reader, 32768), 32768);
        EXPECT_EQ(BlocksInQueues(reader), 4);
    }
}

TEST_P(FileReaderOverlapped, FileHeldOpenForWritingIsReadAsItGrows) {
    for (ReadMode mode : {ReadMode::ReadAheadUnbuffered, ReadMode::ReadAhead}) {
        reader_test::ReadGrowingFile(dir.File("growing.mp3"), mode);
        reader_test::ReadGrowingFile(dir.File("growing caf\xC3\xA9.mp3"), mode);
    }
}

TEST_P(FileReaderOverlapped, RandomSeeksAndReadsDeliverTheRightBytes) {
    const int64_t size = 8192 * 37 + 77;
    const std::string path = PatternFile(dir, "file.bin", size);
    struct Case {
        ReadMode mode;
        int32_t blockSize, blockCount;
    };
    const ReadMode ahead = ReadMode::ReadAhead, aheadUnbuffered = ReadMode::ReadAheadUnbuffered;
    const ReadMode sync = ReadMode::Sync, syncUnbuffered = ReadMode::SyncUnbuffered;
    const Case cases[] = {{aheadUnbuffered, 8192, 4},
                          {ahead, 8192, 4},
                          {aheadUnbuffered, 8192, 1},
                          {ahead, 16384, 2},
                          {aheadUnbuffered, 16384, 7},
                          {sync, 8192, 4},
                          {syncUnbuffered, 8192, 4},
                          {sync, 0, 0},
                          // Unbuffered without a buffer must not bypass the cache: the direct
                          // reads into the caller's memory are not aligned.
                          {syncUnbuffered, 0, 4}};
    std::mt19937 random(12345);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " blocks "
                                        << c.blockCount << " x " << c.blockSize);
        FileReader reader(path.c_str(), c.mode, c.blockSize, c.blockCount, kNoMemoryHold);
        ASSERT_TRUE(reader.IsOpen());
        for (int step = 0; step < 300; ++step) {
            const uint32_t what = random() % 8;
            if (what < 2) {
                reader.Seek((int64_t)(random() % (uint32_t)(size + 20000)) - 10000);
            } else if (what < 3) {
                // Short hops forward and back, into blocks that may be ready or in flight.
                reader.Seek(reader.position + (int64_t)(random() % 40000) - 20000);
            } else {
                const int32_t n = (int32_t)(random() % 40000) + 1;
                const int64_t expected = std::min<int64_t>(n, size - reader.position);
                ASSERT_EQ(ReadAndCheck(reader, n), expected);
            }
        }
        if (c.mode >= ReadMode::ReadAheadUnbuffered) {
            EXPECT_EQ(BlocksInQueues(reader), c.blockCount);
        }
    }
}

TEST_P(FileReaderOverlapped, WithoutBlocksNothingIsDelivered) {
    const std::string path = PatternFile(dir, "file.bin", 50000);
    struct Case {
        const char *name;
        int32_t blockSize, blockCount;
    };
    // A slab above what a buffer can hold cannot be allocated: no blocks, no reads into it.
    const Case cases[] = {{"no blocks", 8192, 0},
                          {"negative count", 8192, -3},
                          {"block size 0", 0, 4},
                          {"slab too large", 1 << 30, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileReader reader(path.c_str(), ReadMode::ReadAheadUnbuffered, c.blockSize, c.blockCount,
                          kNoMemoryHold);
        ASSERT_TRUE(reader.IsOpen());
        EXPECT_EQ(BlocksInQueues(reader), 0);
        char bytes[100];
        EXPECT_EQ(reader.Read(bytes, sizeof bytes), 0);
        EXPECT_FALSE(reader.Seek(20000));
        EXPECT_EQ(reader.Read(bytes, sizeof bytes), 0);
    }
}

// After a block read fails, each Read delivers only what was ready when it started (and makes
// one more block ready); a Seek, even to where the reader is, restores normal reading.
TEST_P(FileReaderOverlapped, FailedBlockReadsUntilTheNextSeek) {
    if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the POSIX fault switchboard";
    const std::string path = PatternFile(dir, "file.bin", 100000);
    struct Case {
        const char *name;
        void (*arm)();
    };
    const Case cases[] = {
        {"fails at submission", [] { fault::FailReads(1, ERROR_GEN_FAILURE); }},
        {"fails at completion",
         [] { fault::FailReads(1, ERROR_GEN_FAILURE, fault::Stage::AtCompletion); }},
        {"fails with end of file",
         [] { fault::FailReads(1, ERROR_HANDLE_EOF, fault::Stage::AtCompletion); }},
        {"delivers nothing", [] { fault::EmptyReads(1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileReader reader(path.c_str(), ReadMode::ReadAheadUnbuffered, 8192, 4, kNoMemoryHold);
        c.arm();
        EXPECT_EQ(ReadAndCheck(reader, 32768), 0);
        EXPECT_TRUE(reader.failed);
        // Nothing was ready: one block is made ready, nothing delivered.
        EXPECT_EQ(ReadAndCheck(reader, 32768), 0);
        EXPECT_EQ(reader.readyBlocks.Count(), 1);
        // That block is delivered, and the next one made ready.
        EXPECT_EQ(ReadAndCheck(reader, 32768), 8192);
        EXPECT_TRUE(reader.failed);
        EXPECT_FALSE(reader.Seek(reader.position));
        EXPECT_FALSE(reader.failed);
        EXPECT_EQ(ReadAndCheck(reader, 32768), 32768);
        EXPECT_EQ(ReadRestAndCheck(reader, 32768), 100000 - 8192 - 32768);
        EXPECT_EQ(BlocksInQueues(reader), 4);
    }
}

TEST_P(FileReaderOverlapped, FailureInTheMiddleKeepsWhatWasRead) {
    if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the POSIX fault switchboard";
    const std::string path = PatternFile(dir, "file.bin", 300000);
    FileReader reader(path.c_str(), ReadMode::ReadAheadUnbuffered, 8192, 4, kNoMemoryHold);
    ASSERT_EQ(ReadAndCheck(reader, 32768), 32768);
    fault::FailReads(3, ERROR_GEN_FAILURE, fault::Stage::AtCompletion);
    // Whatever gets through is the right bytes at the right offsets; then a Seek recovers.
    for (int i = 0; i < 6; ++i) ReadAndCheck(reader, 32768);
    EXPECT_FALSE(reader.Seek(reader.position));
    const int64_t at = reader.position;
    EXPECT_EQ(ReadRestAndCheck(reader, 32768), 300000 - at);
    EXPECT_EQ(BlocksInQueues(reader), 4);
}

// A file cut short behind the reader's back (possible on POSIX, where nothing stops another
// program from truncating it) must end the read, not re-read the last block for ever.
TEST_P(FileReaderOverlapped, FileCutShortWhileOpenEndsTheRead) {
    if (!fault::FaultInjectionAvailable()) {
        GTEST_SKIP() << "Windows refuses to cut a file that a reader does not share for writing";
    }
    for (ReadMode mode : {ReadMode::ReadAheadUnbuffered, ReadMode::ReadAhead}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const std::string path = PatternFile(dir, "file.bin", 20000);
        FileReader reader(path.c_str(), mode, 8192, 4, kNoMemoryHold);
        std::filesystem::resize_file(std::filesystem::u8path(path), 5000);
        EXPECT_EQ(ReadAndCheck(reader, 30000), 5000);
        EXPECT_TRUE(reader.failed);
        EXPECT_EQ(ReadAndCheck(reader, 30000), 0);
    }
}

// On Windows a read still running when its block is freed lands in memory that the next
// reader gets; this layer would wait for it in CloseHandle, so it counts such closes instead.
TEST_P(FileReaderOverlapped, DestructionWaitsForReadsInFlight) {
    const std::string path = PatternFile(dir, "file.bin", 8 << 20);
    const int64_t closedInFlight = fault::ClosedWithTransfersInFlight();
    for (int round = 0; round < 4; ++round) {
        const ReadMode mode = round % 2 == 0 ? ReadMode::ReadAheadUnbuffered : ReadMode::ReadAhead;
        FileReader reader(path.c_str(), mode, 1 << 20, 8, kNoMemoryHold);
        ASSERT_EQ(ReadAndCheck(reader, 1), 1);
        ASSERT_EQ(ReadAndCheck(reader, 1 << 20), 1 << 20);
        EXPECT_GE(reader.pendingBlocks.Count(), 1);
        if (round >= 2) reader.Seek(5 << 20);  // leaves stale reads in flight too
    }
    EXPECT_EQ(fault::ClosedWithTransfersInFlight(), closedInFlight);
    // The handle is closed too: Windows would refuse to delete a file that is still open.
    EXPECT_TRUE(std::filesystem::remove(std::filesystem::u8path(path)));
}

// A reader's slab outlives it for the next reader of the same geometry; readers alive at the
// same time must each have their own, also right after one was destroyed with reads in flight.
TEST_P(FileReaderOverlapped, ReadersOneAfterAnotherAndSideBySideHaveTheirOwnSlabs) {
    const std::string path = PatternFile(dir, "file.bin", 300000);
    {
        FileReader first(path.c_str(), ReadMode::ReadAheadUnbuffered, 8192, 4, kNoMemoryHold);
        ASSERT_EQ(ReadAndCheck(first, 50000), 50000);
    }
    FileReader a(path.c_str(), ReadMode::ReadAheadUnbuffered, 8192, 4, kNoMemoryHold);
    FileReader b(path.c_str(), ReadMode::ReadAheadUnbuffered, 8192, 4, kNoMemoryHold);
    ASSERT_GT(a.buffer.size, 0);
    EXPECT_NE(a.buffer.data, b.buffer.data);
    // Different positions in the two readers: a shared slab would hand one of them the other's
    // bytes.
    ASSERT_EQ(ReadAndCheck(b, 20000), 20000);
    int64_t total = 0;
    for (;;) {
        const int32_t got = ReadAndCheck(a, 1000);
        if (got == 0) break;
        total += got;
        ReadAndCheck(b, 3000);
    }
    EXPECT_EQ(total, 300000);
}

}  // namespace
