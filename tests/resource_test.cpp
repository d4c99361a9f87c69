// Many files and directories processed in one process, as one run of the tool over a large
// library: every descriptor and every byte of heap taken for one file or one directory is given
// back, also when index files cannot be written (the offsets then live in memory).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/process_file.h"
#include "mp3index/index_file.h"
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

#ifndef _WIN32
constexpr bool kCountable = true;

// Descriptors open in this process (the listing's own one included every time).
int OpenDescriptors() {
    int count = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Heap bytes in use, as the allocator in charge counts them.
int64_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return (int64_t)__sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return (int64_t)(info.uordblks + info.hblkhd);
#endif
}
#else
constexpr bool kCountable = false;
int OpenDescriptors() { return 0; }
int64_t HeapInUse() { return 0; }
#endif

// Where index files cannot be created: a directory that does not exist.
void UnwritableIndexPath(const char *, char *output, int32_t capacity, bool, const char *) {
    BuildIndexPath("/nonexistent-lumo-dir/x.mp3", output, capacity, true, ".lumoindex");
}

class ResourceTest : public testing::Test {
protected:
    void SetUp() override {
        if (!kCountable) GTEST_SKIP() << "counts descriptors and heap through the POSIX system";
        for (int i = 0; i < 4; ++i) {
            mp3s_.push_back(scratch_.Path() / ("song" + std::to_string(i) + ".mp3"));
            WriteSyntheticMp3(mp3s_.back(), 2000);  // 8 KB of offsets: one write block and more
        }
    }
    // Processes `count` files, each one scanned anew; returns the heap in use after the first
    // ten (when every pool the run uses has reached its size) and after the last.
    std::pair<int64_t, int64_t> ProcessMany(int count) {
        int64_t settled = 0;
        testing::internal::CaptureStdout();
        for (int i = 0; i < count; ++i) {
            const fs::path &mp3 = mp3s_[(size_t)i % mp3s_.size()];
            fs::remove(mp3.u8string() + ".lumoindex");
            EXPECT_EQ(ProcessFile(mp3.u8string().c_str()), 0);
            if (i == 9) settled = HeapInUse();
        }
        testing::internal::GetCapturedStdout();
        return {settled, HeapInUse()};
    }

    ScratchDir scratch_;
    std::vector<fs::path> mp3s_;
};

TEST_F(ResourceTest, HeapStaysFlatOverAHundredFiles) {
    // Whatever one file leaks (a read buffer, a write block, an offset table) is 8 KB or more.
    const int64_t allowance = 100 * 1024;
    for (bool indexFiles : {true, false}) {
        SCOPED_TRACE(indexFiles ? "index files written" : "index files cannot be written");
        if (!indexFiles) IndexPathHook = UnwritableIndexPath;
        const std::pair<int64_t, int64_t> heap = ProcessMany(110);
        EXPECT_LT(heap.second - heap.first, allowance)
            << "heap in use grew from " << heap.first << " to " << heap.second << " bytes";
    }
}

TEST_F(ResourceTest, DescriptorsAreGivenBackByFilesAndDirectories) {
    // The first read of the process opens its I/O ring, which stays open for good: count from
    // after one file, so the test gives the same answer run alone as in the whole suite.
    ProcessMany(1);
    const int before = OpenDescriptors();
    ProcessMany(100);
    EXPECT_EQ(OpenDescriptors(), before) << "after 100 files";

    // A library of album folders, each listed once.
    for (int i = 0; i < 100; ++i) scratch_.MakeDir("library/album" + std::to_string(i) + "/cd");
    fs::copy_file(mp3s_[0], scratch_.Path() / "library" / "album7" / "cd" / "track.mp3");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ScanDirectory((scratch_.Path() / "library").u8string().c_str()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(OpenDescriptors(), before) << "after 201 directories";
}

}  // namespace
