// What only the POSIX file layer has: the fault switchboard, the forced synchronous fallback,
// refusal of planted links and special files, waits that could never end, share modes between
// processes, a full request ring, file status without statx(). Each test skips itself on Windows.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/file_identity.h"
#include "platform/platform.h"
#include "platform/system_cache.h"
#include "tests/child_process.h"
#include "tests/open_flags.h"
#include "tests/platform_test_util.h"
#include "tests/scratch_dir.h"
#include "tests/whole_file.h"

namespace fs = std::filesystem;

namespace {


void Aim(OVERLAPPED *overlapped, uint64_t offset, HANDLE event) {
    memset(overlapped, 0, sizeof *overlapped);
    overlapped->Offset = static_cast<DWORD>(offset);
    overlapped->OffsetHigh = static_cast<DWORD>(offset >> 32);
    overlapped->hEvent = event;
}

#define SKIP_WITHOUT_SWITCHBOARD()                                              \
    do {                                                                        \
        if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "POSIX layer only"; \
    } while (0)
// Tests of what the ring does, where the system offers none (QEMU user mode).
#define SKIP_WITHOUT_RING()                                                               \
    do {                                                                                  \
        if (!fault::IoRingAvailable()) GTEST_SKIP() << "needs io_uring, which this system does not offer"; \
    } while (0)

// Each switchboard test runs with the ring and with the synchronous fallback forced.
class PlatformSwitchboard : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SWITCHBOARD();
        fault::ForceSynchronousIo(GetParam());
        path = scratch.MakeFile("data.bin", "0123456789");
        event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    }
    void TearDown() override {
        if (event != nullptr) CloseHandle(event);
    }
    HANDLE OpenOverlapped(DWORD access, DWORD creation = OPEN_EXISTING) {
        return Open(path, access, FILE_SHARE_READ, creation,
                    FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL);
    }
    // The outcome of an overlapped call once collected: the error code (0 on success) and count.
    DWORD Collect(HANDLE file, BOOL started, OVERLAPPED *overlapped, DWORD *count) {
        if (started) return ERROR_SUCCESS;
        if (GetLastError() != ERROR_IO_PENDING) return GetLastError();
        if (GetOverlappedResult(file, overlapped, count, TRUE)) return ERROR_SUCCESS;
        return GetLastError();
    }

    ScratchDir scratch;
    fs::path path;
    HANDLE event = nullptr;
};

TEST_P(PlatformSwitchboard, FailedReadsAtSubmissionAndAtCompletion) {
    HANDLE file = OpenOverlapped(GENERIC_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[10];
    DWORD got = 0;
    OVERLAPPED overlapped;

    fault::FailReads(2, ERROR_GEN_FAILURE, fault::Stage::AtSubmit);
    for (int i = 0; i < 2; i++) {
        Aim(&overlapped, 0, event);
        EXPECT_FALSE(ReadFile(file, buffer, 10, &got, &overlapped));
        EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    }

    fault::FailReads(1, ERROR_DISK_FULL, fault::Stage::AtCompletion);
    memset(buffer, 'x', sizeof buffer);
    Aim(&overlapped, 0, event);
    EXPECT_FALSE(ReadFile(file, buffer, 10, &got, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(file, &overlapped, &got, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(std::string(buffer, 10), "xxxxxxxxxx");  // nothing transferred

    // Spent: the next read is normal.
    Aim(&overlapped, 2, event);
    got = 0;
    EXPECT_EQ(Collect(file, ReadFile(file, buffer, 10, &got, &overlapped), &overlapped, &got),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, got), "23456789");
    ASSERT_TRUE(CloseHandle(file));

    // Synchronous reads fail at once whatever the stage.
    file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    fault::FailReads(1, ERROR_GEN_FAILURE, fault::Stage::AtCompletion);
    EXPECT_FALSE(ReadFile(file, buffer, 10, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_TRUE(ReadFile(file, buffer, 10, &got, nullptr));
    EXPECT_EQ(got, 10u);
    ASSERT_TRUE(CloseHandle(file));
}

TEST_P(PlatformSwitchboard, EmptyReads) {
    HANDLE file = OpenOverlapped(GENERIC_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[10];
    DWORD got = 99;
    OVERLAPPED overlapped;
    fault::EmptyReads(1);
    Aim(&overlapped, 0, event);
    EXPECT_TRUE(ReadFile(file, buffer, 10, &got, &overlapped));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(file, &overlapped, &got, FALSE));
    EXPECT_EQ(got, 0u);
    Aim(&overlapped, 0, event);
    EXPECT_EQ(Collect(file, ReadFile(file, buffer, 10, &got, &overlapped), &overlapped, &got),
              ERROR_SUCCESS);
    EXPECT_EQ(got, 10u);
    ASSERT_TRUE(CloseHandle(file));

    file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    fault::EmptyReads(1);
    EXPECT_TRUE(ReadFile(file, buffer, 10, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(ReadFile(file, buffer, 10, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "0123456789");
    ASSERT_TRUE(CloseHandle(file));
}

TEST_P(PlatformSwitchboard, FailedAndAbortedWritesWriteNothing) {
    HANDLE file = OpenOverlapped(GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    OVERLAPPED overlapped;
    struct Case {
        const char *what;
        void (*arm)();
        DWORD error;
        bool atCompletion;
    } cases[] = {
        {"disk full at submission",
         [] { fault::FailWrites(1, ERROR_DISK_FULL, fault::Stage::AtSubmit); }, ERROR_DISK_FULL,
         false},
        {"disk full at completion",
         [] { fault::FailWrites(1, ERROR_DISK_FULL, fault::Stage::AtCompletion); },
         ERROR_DISK_FULL, true},
        {"aborted", [] { fault::AbortNextWrite(); }, ERROR_OPERATION_ABORTED, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arm();
        Aim(&overlapped, 0, event);
        BOOL started = WriteFile(file, "abcd", 4, &put, &overlapped);
        EXPECT_FALSE(started);
        EXPECT_EQ(GetLastError(), c.atCompletion ? ERROR_IO_PENDING : c.error);
        EXPECT_EQ(Collect(file, started, &overlapped, &put), c.error);
        EXPECT_EQ(GetFileSize(file, nullptr), 0u);
    }
    // The abort fires once; the same write issued again goes through.
    Aim(&overlapped, 0, event);
    EXPECT_EQ(Collect(file, WriteFile(file, "abcd", 4, &put, &overlapped), &overlapped, &put),
              ERROR_SUCCESS);
    EXPECT_EQ(put, 4u);
    ASSERT_TRUE(CloseHandle(file));
    EXPECT_EQ(ReadWholeFileText(path), "abcd");

    // Synchronous writes fail at once.
    file = Open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    fault::FailWrites(2, ERROR_DISK_FULL);
    EXPECT_FALSE(WriteFile(file, "zz", 2, &put, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(put, 0u);
    fault::Reset();  // drops the second armed failure
    EXPECT_TRUE(WriteFile(file, "zz", 2, &put, nullptr));
    ASSERT_TRUE(CloseHandle(file));
    EXPECT_EQ(ReadWholeFileText(path), "zzcd");
}

TEST_P(PlatformSwitchboard, SharingViolationOnNextOpenFiresOnce) {
    fault::SharingViolationOnNextOpen();
    HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Also the wide form, which goes through the narrow one: one fault, one refusal.
    fault::SharingViolationOnNextOpen();
    std::u16string wide = path.u16string();
    file = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ, FILE_SHARE_READ,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

INSTANTIATE_TEST_SUITE_P(Backends, PlatformSwitchboard, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "ForcedSynchronous" : "Ring");
                         });

TEST(PlatformPosixFiles, WritesDoNotFollowAPlantedLink) {
    SKIP_WITHOUT_SWITCHBOARD();
    ScratchDir scratch;
    fs::path victim = scratch.MakeFile("victim.txt", "precious");
    fs::path link = scratch.Path() / "song.mp3.lumoindex";
    fs::create_symlink(victim, link);
    for (DWORD creation : {CREATE_ALWAYS, OPEN_ALWAYS, OPEN_EXISTING}) {
        SCOPED_TRACE(creation);
        HANDLE file = Open(link, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, creation);
        EXPECT_EQ(file, INVALID_HANDLE_VALUE);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    EXPECT_EQ(ReadWholeFileText(victim), "precious");
    // Nor does a create make the missing file a dangling link points to.
    const fs::path dangling = scratch.Path() / "other.mp3.lumoindex";
    fs::create_symlink(scratch.Path() / "made_elsewhere", dangling);
    HANDLE made = Open(dangling, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    EXPECT_EQ(made, INVALID_HANDLE_VALUE);
    if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
    EXPECT_FALSE(fs::exists(scratch.Path() / "made_elsewhere"));
    // Reading through a link is fine.
    HANDLE file = Open(link, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 8u);
    CloseHandle(file);
}

// CREATE_ALWAYS makes or opens the file in one open (not an exclusive create first), so whether
// the file was there is told by what it held: one found empty is reported as made, one that held
// data as existing, and emptied.
TEST(PlatformPosixFiles, CreateAlwaysTellsAFileThatHeldDataFromANewOne) {
    SKIP_WITHOUT_SWITCHBOARD();  // Windows reports an empty file there as existing
    ScratchDir scratch;
    const struct {
        const char *name;
        const char *content;  // null: no file there
        DWORD reported;
    } cases[] = {
        {"new.bin", nullptr, ERROR_SUCCESS},
        {"empty.bin", "", ERROR_SUCCESS},
        {"full.bin", "old index", ERROR_ALREADY_EXISTS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = scratch.Path() / c.name;
        if (c.content != nullptr) scratch.MakeFile(c.name, c.content);
        SetLastError(12345);
        HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.reported);
        EXPECT_EQ(GetFileSize(file, nullptr), 0u);
        CloseHandle(file);
    }
}

TEST(PlatformPosixFiles, SpecialFilesAreRefusedWithoutBlocking) {
    SKIP_WITHOUT_SWITCHBOARD();
    ScratchDir scratch;
    fs::path fifo = scratch.Path() / "pipe.mp3";
    ASSERT_EQ(std::system(("mkfifo '" + fifo.string() + "'").c_str()), 0);
    // Without a writer, a plain open of a FIFO would wait forever.
    HANDLE file = Open(fifo, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// A file is read into the cache only when its data is not there already (what is read then
// may be let go after its use), to its last page, and let go again; a file with nothing to read
// is left alone.
TEST(PlatformPosixFiles, FilesReadIntoTheCacheAndLetGo) {
    SKIP_WITHOUT_SWITCHBOARD();
    ScratchDir scratch;
    const fs::path file = scratch.MakeFile("song.mp3", std::string(300000, 'x'));
    const fs::path empty = scratch.MakeFile("empty.mp3");
    if (!DropFromCache(file)) GTEST_SKIP() << "this file system keeps files cached, or cannot tell";
    HANDLE opened = Open(file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(opened, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(ReadIntoSystemCache(opened));
    EXPECT_TRUE(CachedNow(file, 0));
    EXPECT_TRUE(CachedNow(file, 300000 - 1));
    EXPECT_FALSE(ReadIntoSystemCache(opened));
    ForgetCachedData(opened);
    EXPECT_FALSE(CachedNow(file, 0));
    EXPECT_FALSE(CachedNow(file, 300000 - 1));
    CloseHandle(opened);
    opened = Open(empty, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(opened, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReadIntoSystemCache(opened));
    CloseHandle(opened);
}

TEST(PlatformPosixFiles, WaitThatNothingCouldEndFails) {
    SKIP_WITHOUT_SWITCHBOARD();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_FAILED);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    CloseHandle(event);
}

TEST(PlatformPosixFiles, MoreRequestsThanTheRingHoldsAllComplete) {
    SKIP_WITHOUT_SWITCHBOARD();
    ScratchDir scratch;
    const size_t kRequests = 600;  // more than the ring's slots
    const size_t kSize = 512;
    std::string content(kRequests * kSize, '\0');
    for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i / kSize);
    fs::path path = scratch.MakeFile("many.bin", content);
    HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::vector<OVERLAPPED> records(kRequests);
    std::vector<char> buffer(content.size(), 0);
    for (size_t i = 0; i < kRequests; i++) {
        Aim(&records[i], i * kSize, nullptr);
        BOOL started = ReadFile(file, &buffer[i * kSize], kSize, nullptr, &records[i]);
        ASSERT_TRUE(started || GetLastError() == ERROR_IO_PENDING) << i;
    }
    for (size_t i = kRequests; i-- > 0;) {
        DWORD got = 0;
        ASSERT_TRUE(GetOverlappedResult(file, &records[i], &got, TRUE)) << i;
        ASSERT_EQ(got, kSize);
    }
    EXPECT_TRUE(buffer == std::vector<char>(content.begin(), content.end()));
    CloseHandle(file);
}

// The data of a read handed to the ring arrives while the caller is busy elsewhere: nothing is
// left for the collecting call to do but report.
TEST(PlatformPosixFiles, ReadsProgressWithoutTheCaller) {
    SKIP_WITHOUT_SWITCHBOARD();
    SKIP_WITHOUT_RING();
    ScratchDir scratch;
    const size_t kSize = 1 << 20;
    std::string content(kSize, 'r');
    fs::path path = scratch.MakeFile("big.bin", content);
    HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::vector<char> buffer(kSize, 0);
    OVERLAPPED overlapped;
    Aim(&overlapped, 0, nullptr);
    EXPECT_FALSE(ReadFile(file, buffer.data(), kSize, nullptr, &overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Busy with other things; the layer is not called until the last byte has landed.
    volatile const char *last = &buffer[kSize - 1];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (*last != 'r' && std::chrono::steady_clock::now() < deadline) {
        std::atomic_thread_fence(std::memory_order_acquire);
        std::this_thread::yield();
    }
    EXPECT_EQ(*last, 'r');
    DWORD got = 0;
    // Its completion may be posted a moment after the data: collect with waiting.
    EXPECT_TRUE(GetOverlappedResult(file, &overlapped, &got, TRUE));
    EXPECT_EQ(got, kSize);
    CloseHandle(file);
}

// An unbuffered handle whose first read finds only the start of its bytes in the cache reads
// through the cache, and that read still brings all of its bytes, waiting for the rest.
TEST(PlatformPosixFiles, FirstReadPartlyInTheCacheIsWhole) {
    SKIP_WITHOUT_SWITCHBOARD();
#ifndef _WIN32
    ScratchDir scratch;
    constexpr DWORD kRead = 65536;
    std::string content(4 * kRead, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
    const fs::path path = scratch.MakeFile("partly.bin", content);
    for (const bool overlapped : {false, true}) {
        SCOPED_TRACE(overlapped ? "overlapped" : "synchronous");
        // Written out and dropped from the cache, then its first 16 KiB read back without
        // read-ahead.
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        std::vector<char> head(16384);
        ASSERT_EQ(pread(fd, head.data(), head.size(), 0), (ssize_t)head.size());
        // Asked without touching the cache (a read that does not wait may start read-ahead).
        void *view = mmap(nullptr, kRead, PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_NE(view, MAP_FAILED);
        unsigned char resident[kRead / 4096] = {};
        const bool partly = mincore(view, kRead, resident) == 0 && (resident[0] & 1) &&
                            !(resident[kRead / 4096 - 1] & 1);
        munmap(view, kRead);
        close(fd);
        if (!partly) GTEST_SKIP() << "the system kept the whole read in its cache";
        HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING | (overlapped ? FILE_FLAG_OVERLAPPED : 0));
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        std::vector<char> buffer(2 * kRead);
        char *aligned = buffer.data() + (kRead - (uintptr_t)buffer.data() % kRead) % kRead;
        DWORD got = 0;
        if (overlapped) {
            OVERLAPPED record;
            Aim(&record, 0, nullptr);
            if (!ReadFile(file, aligned, kRead, &got, &record)) {
                ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
                ASSERT_TRUE(GetOverlappedResult(file, &record, &got, TRUE));
            }
        } else {
            ASSERT_TRUE(ReadFile(file, aligned, kRead, &got, nullptr));
        }
        EXPECT_EQ(got, kRead);
        EXPECT_EQ(std::memcmp(aligned, content.data(), kRead), 0);
        // (Asked of another file: a read that does not wait may start read-ahead.)
        if (UnbufferedOpensWork(scratch.Path()) &&
            CacheProbesWork(scratch.MakeFile("asked.bin", "x"))) {
            EXPECT_EQ(OpenFlagsOf(path) & kOpenUnbuffered, 0) << "read past the cache";
        }
        CloseHandle(file);
    }
#endif
}

TEST(PlatformPosixFiles, ClosingWithReadsInFlightWaitsForThem) {
    SKIP_WITHOUT_SWITCHBOARD();
    SKIP_WITHOUT_RING();
    ScratchDir scratch;
    std::string content(65536, 'q');
    fs::path path = scratch.MakeFile("data.bin", content);
    HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    std::vector<char> buffer(content.size());
    OVERLAPPED overlapped;
    Aim(&overlapped, 0, event);
    EXPECT_FALSE(ReadFile(file, buffer.data(), 65536, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Closing the event and the file at once: both wait for the read first.
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(overlapped.Internal, ERROR_SUCCESS);
    EXPECT_EQ(overlapped.InternalHigh, 65536u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), content);
}

TEST(PlatformPosixFiles, WideNamesCarryBytesThatAreNotUtf8) {
    SKIP_WITHOUT_SWITCHBOARD();
    ScratchDir scratch;
    // A Latin-1 name: 0xE9 is no UTF-8; the wide form carries it as the lone surrogate U+DCE9.
    std::string rawName = "caf\xE9.mp3";
    {
        std::ofstream out(scratch.Path().string() + "/" + rawName, std::ios::binary);
        out << "latin";
    }
    std::u16string wide = scratch.Path().u16string() + u"/caf\xDCE9.mp3";
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(GetFileSize(file, nullptr), 5u);
    CloseHandle(file);
}

// Share modes hold between processes: this program runs itself again as the second process,
// which opens the file as asked ("path|access|share") and exits with the error code.
int OpenInThisProcess(const std::string &request) {
    size_t first = request.find('|');
    size_t second = request.find('|', first + 1);
    HANDLE file = CreateFileA(request.substr(0, first).c_str(),
                              static_cast<DWORD>(std::stoul(request.substr(first + 1))),
                              static_cast<DWORD>(std::stoul(request.substr(second + 1))), nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    int code = file == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError() & 0xFF) : 0;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return code;
}
const bool openRegistered = RegisterChildEntry("open", OpenInThisProcess);

int OpenInAnotherProcess(const fs::path &path, DWORD access, DWORD share) {
    return RunChild("open", path.string() + "|" + std::to_string(access) + "|" +
                                std::to_string(share));
}

TEST(PlatformPosixFiles, ShareModesBetweenProcesses) {
    SKIP_WITHOUT_SWITCHBOARD();
    ScratchDir scratch;
    fs::path path = scratch.MakeFile("index.bin", "data");
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    HANDLE writer = Open(path, rw, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // A second writer, and a reader that refuses writers, are turned away; a reader that lets
    // the writer go on is admitted (the reader's retry).
    EXPECT_EQ(OpenInAnotherProcess(path, rw, FILE_SHARE_READ), int(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(OpenInAnotherProcess(path, GENERIC_READ, FILE_SHARE_READ),
              int(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(OpenInAnotherProcess(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), 0);
    CloseHandle(writer);
    EXPECT_EQ(OpenInAnotherProcess(path, rw, FILE_SHARE_READ), 0);
}

// After an open fails for a missing name, the folder test that tells a missing file from a
// missing directory on the way answers from what the system already knows (no request to a file
// server), as does the test that spares a directory known to exist its mkdir(); file status
// leaves out only the access time. All of them give what stat() and mkdir() give, with statx()
// and where the system lacks it.
TEST(PlatformPosixFiles, MissingPathsDirectoriesAndFileStatusWithAndWithoutStatx) {
    SKIP_WITHOUT_SWITCHBOARD();
#ifndef _WIN32  // what stat() gives is the reference
    ScratchDir scratch;
    scratch.MakeDir("sub");
    const fs::path file = scratch.MakeFile("plain.bin", "0123456789");
    fs::create_directory_symlink(scratch.Path() / "sub", scratch.Path() / "to_sub");
    fs::create_symlink(scratch.Path() / "gone", scratch.Path() / "dangling");
    const struct {
        const char *relative;
        DWORD error;
    } cases[] = {
        {"missing.bin", ERROR_FILE_NOT_FOUND},
        {"sub/missing.bin", ERROR_FILE_NOT_FOUND},
        {"to_sub/missing.bin", ERROR_FILE_NOT_FOUND},
        {"no_dir/file.bin", ERROR_PATH_NOT_FOUND},
        {"dangling/file.bin", ERROR_PATH_NOT_FOUND},
        {"plain.bin/file.bin", ERROR_PATH_NOT_FOUND},
    };
    struct stat expected;
    ASSERT_EQ(stat(file.c_str(), &expected), 0);
    for (bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "stat()" : "statx()");
        fault::ForceClassicStatus(classic);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.relative);
            HANDLE missing =
                Open(scratch.Path() / c.relative, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
            EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
            if (missing != INVALID_HANDLE_VALUE) CloseHandle(missing);
        }
        const struct {
            std::string relative;
            DWORD error;  // 0: made
        } directories[] = {
            {"sub", ERROR_ALREADY_EXISTS},
            {"to_sub", ERROR_ALREADY_EXISTS},
            {"dangling", ERROR_ALREADY_EXISTS},
            {"plain.bin", ERROR_ALREADY_EXISTS},
            {classic ? "sub/made_by_stat" : "sub/made_by_statx", 0},
            {"no_dir/new", ERROR_PATH_NOT_FOUND},
        };
        for (const auto &d : directories) {
            SCOPED_TRACE(d.relative);
            const fs::path where = scratch.Path() / d.relative;
            SetLastError(0);
            EXPECT_EQ(CreateDirectoryA(where.c_str(), nullptr) != FALSE, d.error == 0);
            if (d.error != 0) {
                EXPECT_EQ(GetLastError(), d.error);
            } else {
                EXPECT_TRUE(fs::is_directory(where));
            }
        }

        struct _stat64 record;
        ASSERT_EQ(_stat64(file.c_str(), &record), 0);
        EXPECT_EQ(record.st_size, 10);
        EXPECT_EQ(record.st_mtime, static_cast<int64_t>(expected.st_mtim.tv_sec));
        EXPECT_EQ(record.st_ino, static_cast<uint64_t>(expected.st_ino));
        EXPECT_EQ(record.st_dev, static_cast<uint32_t>(expected.st_dev));

        HANDLE opened = Open(file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_NE(opened, INVALID_HANDLE_VALUE);
        FileIdentity atPath{}, ofHandle{};
        EXPECT_TRUE(GetFileIdentityA(file.c_str(), &atPath));
        EXPECT_TRUE(GetFileIdentityOfHandle(opened, &ofHandle));
        EXPECT_TRUE(SameFileIdentity(atPath, ofHandle));
        EXPECT_EQ(atPath.volume, static_cast<uint64_t>(expected.st_dev));
        EXPECT_EQ(atPath.index, static_cast<uint64_t>(expected.st_ino));
        FILE_BASIC_INFO info;
        ASSERT_TRUE(GetFileInformationByHandleEx(opened, FileBasicInfo, &info, sizeof info));
        constexpr int64_t kSecondsTo1970 = 11644473600;
        EXPECT_EQ(info.LastWriteTime.QuadPart,
                  (static_cast<int64_t>(expected.st_mtim.tv_sec) + kSecondsTo1970) * 10000000 +
                      expected.st_mtim.tv_nsec / 100);
        EXPECT_EQ(GetFileSize(opened, nullptr), 10u);
        CloseHandle(opened);
    }
    fault::Reset();
#endif
}

}  // namespace
