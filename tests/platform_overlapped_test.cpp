// Overlapped reads and writes with events, as the reader's read-ahead and the writer's
// write-behind use them. Each test runs with the system's asynchronous I/O and, on POSIX, once
// more with the synchronous fallback forced (what happens where io_uring is missing); both must
// keep Windows' contract.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/scratch_dir.h"
#include "tests/whole_file.h"

namespace fs = std::filesystem;

namespace {

// Both the transfer size of every request and the alignment that unbuffered reads need, so
// buffers, offsets and lengths in these tests are multiples of it.
constexpr DWORD kBlock = 8192;

// Only the low 8 bits are kept. 8192 * 13 is a multiple of 256, so without the offset / 8192 term
// every block would hold the same bytes. With it, offset 0 gives 0 and offset 8192 gives 1, so a
// block read from the wrong offset fails the comparison.
uint8_t PatternByte(size_t offset) { return static_cast<uint8_t>(offset * 13 + offset / 8192); }

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>(PatternByte(i));
    return bytes;
}

// Memory aligned for unbuffered I/O.
struct AlignedBlocks {
    // One spare block lets data move forward by up to kBlock - 1 bytes and still cover count whole
    // blocks. data points into storage, so storage must not be resized after construction.
    explicit AlignedBlocks(size_t count) : storage(count * kBlock + kBlock) {
        uintptr_t start = reinterpret_cast<uintptr_t>(storage.data());
        // If start % kBlock is 100, data moves forward 8092 bytes. If start is already aligned,
        // the outer % turns 8192 into 0.
        data = storage.data() + ((kBlock - start % kBlock) % kBlock);
    }
    uint8_t *Block(size_t i) { return data + i * kBlock; }
    std::vector<uint8_t> storage;
    uint8_t *data;
};

struct Request {
    OVERLAPPED overlapped;
    // The record is zeroed first so that status and byte count from an earlier use are not carried
    // over. The 64-bit offset is then split into two DWORDs: 32768 gives Offset 32768 and
    // OffsetHigh 0.
    void Aim(uint64_t offset, HANDLE event) {
        memset(&overlapped, 0, sizeof overlapped);
        overlapped.Offset = static_cast<DWORD>(offset);
        overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
        overlapped.hEvent = event;
    }
};

// Either finished at once (TRUE) or running (ERROR_IO_PENDING); nothing else is acceptable.
bool Started(BOOL result) { return result || GetLastError() == ERROR_IO_PENDING; }

// The parameter is true for the run with the synchronous fallback forced, and false for the
// system's own backend.
class PlatformOverlapped : public ::testing::TestWithParam<bool> {
protected:
    // The forced run needs the switchboard to flip the backend, so it is skipped where the
    // switchboard is absent. The system run is skipped where the switchboard exists but the ring
    // does not, since it would only repeat the forced run.
    void SetUp() override {
        if (GetParam()) {
            if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the POSIX switchboard";
            fault::ForceSynchronousIo(true);
        } else if (fault::FaultInjectionAvailable() && !fault::IoRingAvailable()) {
            GTEST_SKIP() << "needs io_uring, which this system does not offer (the forced "
                            "synchronous run covers the fallback)";
        }
    }
    bool Forced() const { return GetParam(); }
    // On POSIX with the ring, a request is really handed off: the call reports it pending.
    bool MustPend() const { return fault::FaultInjectionAvailable() && !Forced(); }

    // FILE_FLAG_OVERLAPPED is always set, so every read or write on the handle takes its offset
    // from the OVERLAPPED record. Callers add flags such as FILE_FLAG_NO_BUFFERING through
    // extraFlags.
    HANDLE OpenOverlapped(const fs::path &path, DWORD access, DWORD share, DWORD creation,
                          DWORD extraFlags = 0) {
        return CreateFileA(path.string().c_str(), access, share, nullptr, creation,
                           FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL | extraFlags, nullptr);
    }

    ScratchDir scratch;
};

TEST_P(PlatformOverlapped, BlockReadsInFlightThenCollected) {
    // 3 * 8192 + 100 = 24676 bytes: three full blocks and a fourth request that reads past the end
    // and returns 100 bytes.
    const size_t size = 3 * kBlock + 100;
    std::string content = Pattern(size);
    fs::path path = scratch.MakeFile("stream.bin", content);
    // The file was just written, so its data is in the cache, whose reads are done at once:
    // the probe is told otherwise, for reads that really run.
    if (fault::FaultInjectionAvailable()) fault::CacheProbeFails(1, false);
    // Unbuffered, so buffers come from AlignedBlocks and each request asks for a whole kBlock,
    // including the short last one.
    HANDLE file = OpenOverlapped(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                 FILE_FLAG_NO_BUFFERING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    const int kCount = 4;
    AlignedBlocks blocks(kCount);
    Request requests[kCount];
    HANDLE events[kCount];
    for (int i = 0; i < kCount; i++) {
        // Manual reset, so the event stays signalled after a wait and the later
        // GetOverlappedResult calls still see it. It starts signalled, which only counts because
        // starting the read resets it.
        events[i] = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        ASSERT_NE(events[i], nullptr);
        requests[i].Aim(static_cast<uint64_t>(i) * kBlock, events[i]);
        // Filled with 0xEE so that bytes the read never delivered show up in the memcmp below.
        memset(blocks.Block(i), 0xEE, kBlock);
        DWORD got = 0;
        BOOL result = ReadFile(file, blocks.Block(i), kBlock, &got, &requests[i].overlapped);
        ASSERT_TRUE(Started(result)) << GetLastError();
        // The ring must report pending, and the forced fallback must finish at once. Where the
        // switchboard is absent, both outcomes pass.
        if (MustPend()) {
            EXPECT_FALSE(result);
        }
        if (Forced()) {
            EXPECT_TRUE(result);
        }
        if (result) {
            // Blocks 0 to 2 give 8192 bytes each; block 3 gives 24676 - 24576 = 100.
            EXPECT_EQ(got, i < 3 ? kBlock : 100u);
            // A request that finished at once has signalled its event.
            EXPECT_EQ(WaitForSingleObject(events[i], 0), WAIT_OBJECT_0);
        }
    }

    // The caller works meanwhile; the reads run on their own.
    std::string work = Pattern(100000);
    // Checking the size keeps the work from being dropped as unused.
    EXPECT_EQ(work.size(), 100000u);

    // Collected out of order, two ways: waiting on the event, and waiting in the result call.
    for (int i : {2, 0, 3, 1}) {
        DWORD got = 0;
        if (i % 2 == 0) {
            EXPECT_EQ(WaitForSingleObject(events[i], INFINITE), WAIT_OBJECT_0);
            ASSERT_TRUE(GetOverlappedResult(file, &requests[i].overlapped, &got, FALSE));
        } else {
            ASSERT_TRUE(GetOverlappedResult(file, &requests[i].overlapped, &got, TRUE));
        }
        DWORD expected = i < 3 ? kBlock : 100u;
        ASSERT_EQ(got, expected);
        // Only the expected bytes are compared; the rest of block 3 after its 100 bytes is not
        // part of the result.
        EXPECT_EQ(memcmp(blocks.Block(i), content.data() + i * kBlock, expected), 0) << i;
        // The result stays available.
        got = 0;
        // A second non-waiting query returns the same count, because the result lives in the
        // OVERLAPPED record.
        EXPECT_TRUE(GetOverlappedResult(file, &requests[i].overlapped, &got, FALSE));
        EXPECT_EQ(got, expected);
    }
    for (HANDLE event : events) ASSERT_TRUE(CloseHandle(event));
    ASSERT_TRUE(CloseHandle(file));
}

// Offset 8192 is exactly the end of the file and 32768 is beyond it. Either the call fails at once
// with ERROR_HANDLE_EOF, or it pends and the collection then fails with that error and 0 bytes.
// One event serves both offsets because Aim resets the record each time.
TEST_P(PlatformOverlapped, ReadAtOrBeyondTheEndReportsHandleEof) {
    fs::path path = scratch.MakeFile("short.bin", Pattern(kBlock));
    HANDLE file = OpenOverlapped(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                 FILE_FLAG_NO_BUFFERING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    AlignedBlocks blocks(1);
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    for (uint64_t offset : {uint64_t(kBlock), uint64_t(4) * kBlock}) {
        SCOPED_TRACE(offset);
        Request request;
        request.Aim(offset, event);
        DWORD got = 12345;
        BOOL result = ReadFile(file, blocks.Block(0), kBlock, &got, &request.overlapped);
        EXPECT_FALSE(result);
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            EXPECT_FALSE(GetOverlappedResult(file, &request.overlapped, &got, TRUE));
            error = GetLastError();
            EXPECT_EQ(got, 0u);
        }
        EXPECT_EQ(error, ERROR_HANDLE_EOF);
    }
    ASSERT_TRUE(CloseHandle(event));
    ASSERT_TRUE(CloseHandle(file));
}

TEST_P(PlatformOverlapped, BlockWritesAtTheirOffsets) {
    fs::path path = scratch.Path() / "out.bin";
    // No FILE_FLAG_NO_BUFFERING, so writing straight from the string's unaligned buffer is
    // allowed. CREATE_ALWAYS starts from an empty file.
    HANDLE file = OpenOverlapped(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                 CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const int kCount = 3;
    std::string content = Pattern(kCount * kBlock);
    Request requests[kCount];
    HANDLE events[kCount];
    // Issued back to front: each lands at its own offset, not at a file pointer.
    for (int i = kCount - 1; i >= 0; i--) {
        events[i] = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        requests[i].Aim(static_cast<uint64_t>(i) * kBlock, events[i]);
        DWORD put = 0;
        BOOL result =
            WriteFile(file, content.data() + i * kBlock, kBlock, &put, &requests[i].overlapped);
        ASSERT_TRUE(Started(result)) << GetLastError();
        if (MustPend()) {
            EXPECT_FALSE(result);
        }
        if (result) {
            EXPECT_EQ(put, kBlock);
        }
    }
    for (int i = 0; i < kCount; i++) {
        DWORD put = 0;
        // Polled first, as the writer does when it looks for an idle block.
        BOOL done;
        // A running write makes the non-waiting query fail with ERROR_IO_INCOMPLETE (or pending).
        // The loop then waits on the event and queries again until it succeeds.
        while (!(done = GetOverlappedResult(file, &requests[i].overlapped, &put, FALSE))) {
            DWORD error = GetLastError();
            ASSERT_TRUE(error == ERROR_IO_INCOMPLETE || error == ERROR_IO_PENDING) << error;
            ASSERT_EQ(WaitForSingleObject(events[i], INFINITE), WAIT_OBJECT_0);
        }
        EXPECT_EQ(put, kBlock);
        ASSERT_TRUE(CloseHandle(events[i]));
    }
    // high is preset to 1 so that the expected 0 shows the call wrote it. The low part must be 3 *
    // 8192 = 24576.
    DWORD high = 1;
    EXPECT_EQ(GetFileSize(file, &high), kCount * kBlock);
    EXPECT_EQ(high, 0u);
    ASSERT_TRUE(CloseHandle(file));
    EXPECT_EQ(ReadWholeFileText(path), content);
}

TEST_P(PlatformOverlapped, ClosingTheFileLetsReadsInFlightFinish) {
    std::string content = Pattern(4 * kBlock);
    fs::path path = scratch.MakeFile("closing.bin", content);
    // Buffered, so the four reads may finish from the cache. A null byte count is accepted because
    // the record carries the count.
    HANDLE file = OpenOverlapped(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    AlignedBlocks blocks(4);
    Request requests[4];
    HANDLE events[4];
    for (int i = 0; i < 4; i++) {
        events[i] = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        requests[i].Aim(static_cast<uint64_t>(i) * kBlock, events[i]);
        ASSERT_TRUE(Started(ReadFile(file, blocks.Block(i), kBlock, nullptr,
                                     &requests[i].overlapped)));
    }
    // What the reader does at destruction: wait on every event, then close.
    for (HANDLE event : events) EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    // Closing comes only after every event has signalled, so no read still targets the handle or
    // the buffers.
    ASSERT_TRUE(CloseHandle(file));
    for (int i = 0; i < 4; i++) {
        // The handle is closed, so GetOverlappedResult cannot be used. The transferred count is
        // read straight from InternalHigh in the record.
        EXPECT_EQ(requests[i].overlapped.InternalHigh, kBlock);
        EXPECT_EQ(memcmp(blocks.Block(i), content.data() + i * kBlock, kBlock), 0);
        ASSERT_TRUE(CloseHandle(events[i]));
    }
}

// The handle has no FILE_FLAG_OVERLAPPED, so the read completes inside the call. It takes 3 bytes
// from offset 4 ("456"), leaves the pointer at 4 + 3 = 7, and signals the event, which starts
// unsignalled.
TEST_P(PlatformOverlapped, RecordOnASynchronousHandleMovesThePointer) {
    fs::path path = scratch.MakeFile("sync.bin", "0123456789");
    HANDLE file = CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Request request;
    request.Aim(4, event);
    char buffer[4] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(file, buffer, 3, &got, &request.overlapped));
    EXPECT_EQ(std::string(buffer, got), "456");
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 7u);
    ASSERT_TRUE(CloseHandle(event));
    ASSERT_TRUE(CloseHandle(file));
}

// On an overlapped handle, a read or write without a record has no offset to use, and both calls
// fail with ERROR_INVALID_PARAMETER.
TEST_P(PlatformOverlapped, OverlappedHandleNeedsARecord) {
    fs::path path = scratch.MakeFile("data.bin", "0123456789");
    HANDLE file = OpenOverlapped(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                 OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[10];
    DWORD count = 0;
    EXPECT_FALSE(ReadFile(file, buffer, 10, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(WriteFile(file, "x", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(CloseHandle(file));
}

// false runs as System and true as ForcedSynchronous, matching what SetUp does with GetParam().
INSTANTIATE_TEST_SUITE_P(Backends, PlatformOverlapped, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "ForcedSynchronous" : "System");
                         });

}  // namespace
