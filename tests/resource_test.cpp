// Many files and directories processed in one process, as one run of the tool over a large
// library: every descriptor and every byte of heap taken for one file or one directory is given
// back, also when index files cannot be written (the offsets then live in memory). So does a
// player's long session with the seek library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/check_ahead.h"
#include "app/process_file.h"
#include "mp3index/index_file.h"
#include "platform/platform.h"
#include "seek/include/lumoseek.h"
#include "tests/fixture_oracle.h"
#include "tests/scratch_dir.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps its own count (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#elif !defined(_WIN32)
#include <malloc.h>
#endif

namespace fs = std::filesystem;

namespace {

// What one process holds; a run over a large library must give back all of it for each file and
// each directory. On POSIX: heap bytes in use and open descriptors (the layer's events and
// searches are heap objects there); on Windows: heap bytes in use and kernel handles (files,
// events, searches).
struct Holdings {
    int64_t heap = 0;
    int descriptors = 0;
    int64_t handles = 0;
};

#ifndef _WIN32
constexpr bool kCountable = true;

Holdings Count() {
    Holdings now;
    // Descriptors open in this process (the listing's own one included every time).
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++now.descriptors;
    }
    // Heap bytes in use, as the allocator in charge counts them.
#if defined(__SANITIZE_ADDRESS__)
    now.heap = (int64_t)__sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    now.heap = (int64_t)(info.uordblks + info.hblkhd);
#endif
    return now;
}
#else
constexpr bool kCountable = true;

Holdings Count() {
    Holdings now;
    // Handles open in this process. GetProcessHandleCount is a stub under Wine, so every handle
    // value of the first few thousand is asked about instead; values are handed out from the low
    // end.
    DWORD flags;
    for (uintptr_t value = 4; value < 32768; value += 4) {
        if (GetHandleInformation((HANDLE)value, &flags)) ++now.handles;
    }
    // Heap bytes in use, in every heap of the process: the C run time's and the system's own
    // (a directory search keeps its state there).
    HANDLE heaps[64];
    const DWORD heapCount = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < heapCount && i < 64; ++i) {
        PROCESS_HEAP_ENTRY entry = {};
        HeapLock(heaps[i]);
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) now.heap += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return now;
}
#endif

// Where index files cannot be created: a directory that does not exist.
void UnwritableIndexPath(const char *, char *output, int32_t capacity, bool, const char *) {
    BuildIndexPath("/nonexistent-lumo-dir/x.mp3", output, capacity, true, ".lumoindex");
}

class ResourceTest;

struct Case {
    const char *what;
    int rounds;
    void (*prepare)();
    int32_t expectedErrors;
    int32_t (*step)(ResourceTest *test, int round);
    int itemsPerRound;  // files and directories
    // Handles that may appear once, whatever the number of rounds: the Windows thread
    // library gives a lock its event only when threads first contend for it, which happens
    // in one run and not in another. Every round takes more than this from a leak that
    // grows per walk, per directory or per file.
    int64_t onceHandles = 0;
};

class ResourceTest : public testing::Test {
public:  // the steps below reach the files
    void SetUp() override {
        if (!kCountable) GTEST_SKIP() << "needs a count of what the process holds";
        for (int i = 0; i < 4; ++i) {
            mp3s_.push_back(scratch_.Path() / ("song" + std::to_string(i) + ".mp3"));
            WriteSyntheticMp3(mp3s_.back(), 2000);  // 8 KB of offsets: one write block and more
        }
        // A library of album folders, each listed once per walk, one track in one of them.
        for (int i = 0; i < 100; ++i) scratch_.MakeDir("library/album" + std::to_string(i) + "/cd");
        fs::copy_file(mp3s_[0], scratch_.Path() / "library" / "album7" / "cd" / "track.mp3");
        // A directory with an MP3 name, named as a file: opening it fails.
        scratch_.MakeDir("folder.mp3");
        // Bytes with no frame in them: the seek library opens the file and then refuses it.
        scratch_.MakeFile("noise.mp3", std::string(20000, '\x5A'));
    }

    // One step of a run, done many times; whatever it takes it must give back. What a single
    // file leaks can be small (a copied path, an event: 100 bytes and less), so descriptors and
    // handles must not move at all, and the heap by less than 40 bytes per file or directory: the
    // C library's allocator counts the blocks it keeps at hand for reuse as in use, which moves
    // its figure by a few dozen bytes now and then. The first rounds fill the pools that a run
    // keeps (the reader's slab, the cache's table) and are not counted.
    void ExpectGivenBack(const Case &c) {
        SCOPED_TRACE(c.what);
        if (c.prepare != nullptr) c.prepare();
        const int settling = c.rounds / 10;
        Holdings settled;
        testing::internal::CaptureStdout();
        for (int round = 0; round < c.rounds; ++round) {
            if (round == settling) settled = Count();
            EXPECT_EQ(c.step(this, round), c.expectedErrors);
        }
        const Holdings after = Count();
        testing::internal::GetCapturedStdout();
        const int64_t items = (int64_t)(c.rounds - settling) * c.itemsPerRound;
        EXPECT_EQ(after.descriptors, settled.descriptors) << "over " << items << " items";
        EXPECT_GE(after.handles, settled.handles) << "over " << items << " items";
        EXPECT_LE(after.handles, settled.handles + c.onceHandles) << "over " << items << " items";
        EXPECT_LT(after.heap - settled.heap, 40 * items)
            << "heap in use grew from " << settled.heap << " to " << after.heap << " over " << items
            << " items";
    }

    // Opens an MP3 file with the seek library, plans at three places and closes it: 0 when all
    // of it went well, 1 when the open failed.
    int32_t OpenAndPlan(const fs::path &mp3) {
        lumoseek_stream *stream = nullptr;
        if (lumoseek_open(mp3.u8string().c_str(), &stream) != LUMOSEEK_OK) return 1;
        lumoseek_info info{};
        int32_t failed = lumoseek_get_info(stream, &info) != LUMOSEEK_OK;
        for (uint64_t sample : {(uint64_t)0, info.length / 3, info.length - 1}) {
            lumoseek_plan plan{};
            failed |= lumoseek_plan_at(stream, sample, &plan) != LUMOSEEK_OK;
        }
        lumoseek_close(stream);
        return failed;
    }

    ScratchDir scratch_;
    std::vector<fs::path> mp3s_;
};

// Every step of a run of the tool, many times over.
TEST_F(ResourceTest, EveryFileAndDirectoryGivesBackWhatItTook) {
    static const auto scanFresh = [](ResourceTest *test, int round) {
        const fs::path &mp3 = test->mp3s_[(size_t)round % test->mp3s_.size()];
        fs::remove(mp3.u8string() + ".lumoindex");
        return ProcessFile(mp3.u8string().c_str());
    };
    static const auto walkLibrary = [](ResourceTest *test, int) {
        return ScanDirectory((test->scratch_.Path() / "library").u8string().c_str());
    };
    const Case cases[] = {
        {"MP3 files scanned, index files written", 200, nullptr, 0, scanFresh, 1},
        {"MP3 files scanned, index files cannot be written", 200,
         [] { IndexPathHook = UnwritableIndexPath; }, 0, scanFresh, 1},
        {"MP3 files whose index files load", 200, nullptr, 0,
         [](ResourceTest *test, int round) {
             const fs::path &mp3 = test->mp3s_[(size_t)round % test->mp3s_.size()];
             return ProcessFile(mp3.u8string().c_str());
         },
         1},
        {"a directory opened as an MP3 file", 200, nullptr, 1,
         [](ResourceTest *test, int) {
             return ProcessFile((test->scratch_.Path() / "folder.mp3").u8string().c_str());
         },
         1},
        // Whether the walk starts worker threads depends on how fast checks are; a thread
        // library may keep a record (and a handle) per thread it has run, for reuse. So each
        // walk runs one way only: one file after another, and with workers from the start.
        {"a walk over 201 directories, one file after another", 10, [] { CheckAheadWindow = 0; },
         0, walkLibrary, 202},
        {"a walk over 201 directories, files checked ahead by workers", 10,
         [] {
             CheckAheadWindow = kDefaultCheckAheadWindow;
             CheckAheadSlowCheckMicroseconds = 0;
         },
         0, walkLibrary, 202, 2},
    };
    for (const Case &c : cases) ExpectGivenBack(c);
}

// A player's session with the seek library: streams opened, planned and closed, and opens that
// fail, each many times over.
TEST_F(ResourceTest, SeekStreamsGiveBackWhatTheyTook) {
    for (const fs::path &mp3 : mp3s_) ASSERT_EQ(ProcessFile(mp3.u8string().c_str()), 0);
    const Case cases[] = {
        {"seek streams opened, planned at three places and closed", 10000, nullptr, 0,
         [](ResourceTest *test, int round) {
             return test->OpenAndPlan(test->mp3s_[(size_t)round % test->mp3s_.size()]);
         },
         1},
        {"seek opens that fail", 2000, nullptr, 1,
         [](ResourceTest *test, int round) {
             return test->OpenAndPlan(test->scratch_.Path() /
                                      (round % 2 ? "noise.mp3" : "folder.mp3"));
         },
         1},
    };
    for (const Case &c : cases) ExpectGivenBack(c);
}

}  // namespace
