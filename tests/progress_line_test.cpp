// The progress line of one file tells the user when its index could not be made sure of, with
// one short reason; the error count and the exit code still count only files that do not open.
// Whatever the reason, no index file that loads is left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/process_file.h"
#include "mp3index/index_file.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/fixture_oracle.h"
#include "tests/tool_runner.h"
#include "tests/whole_file.h"

namespace fs = std::filesystem;

namespace {

void CopyFixture(const char *name, const fs::path &to) {
    fs::copy_file(fs::u8path(LUMO_TEST_DATA_DIR) / (std::string(name) + ".mp3"), to);
}

// On the built tool, on every backend: the cases a user meets without any fault injected.
TEST(ProgressLine, ReasonOnTheLineOfTheBuiltTool) {
    ScratchDir dir;
    CopyFixture("lame_vbr", dir.Path() / "song.mp3");
    CopyFixture("lame_cbr_info", dir.Path() / "cbr.mp3");  // its Info tag describes it: no index
    CopyFixture("lame_vbr", dir.Path() / "blocked.mp3");
    fs::create_directory(dir.Path() / "blocked.mp3.lumoindex");  // stops a write even for root
    dir.MakeFile(".mp3", "some text, no audio\n");
    dir.MakeFile("empty.mp3");
    // An ID3v2 tag that claims 100000 bytes (synchsafe 00 06 0D 20) of a file of 80000: more
    // than the reader's first 64 KiB, and nothing after the tag.
    std::string cutTag = std::string("ID3\x03\x00\x00\x00\x06\x0D\x20", 10);
    cutTag.resize(80000, '\0');
    dir.MakeFile("cut_in_tag.mp3", cutTag);
    struct Case {
        const char *file;
        const char *reason;
        bool indexLoads;
    };
    const Case cases[] = {
        {"song.mp3", "", true},  // written
        {"song.mp3", "", true},  // loaded
        {"cbr.mp3", "", false},  // not needed
        {"blocked.mp3", "could not write index", false},
        {".mp3", "no audio frames", false},
        {"empty.mp3", "no audio frames", false},
        {"cut_in_tag.mp3", "no audio frames", false},  // not a read error: nothing is missing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRun run = RunTool(dir.Path(), {c.file});
        EXPECT_EQ(run.output,
                  std::string("Processing file '") + c.file + "'..." + c.reason + "\n0 errors\n");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(LoadIndexInProcess(dir.Path() / c.file) == 0, c.indexLoads);
    }
}

// A file of 2 GiB or more cannot be stamped in an index file: it is not read at all, gets no
// index file, and an index file already there is left as it is. Sparse files, so nothing is
// written to the disk.
TEST(ProgressLine, FileOf2GiBOrMoreIsNotScanned) {
    ScratchDir dir;
    const fs::path mp3 = dir.Path() / "huge.mp3";
    const fs::path kept = dir.Path() / "kept.mp3";
    const char bytes[] = "LIDX\0\0\0\0\0\0\0\0\2\0\0\0some bytes left alone";
    const std::string index(bytes, sizeof bytes - 1);
    for (const uintmax_t size : {uintmax_t{1} << 31, (uintmax_t{1} << 32) + 417}) {
        SCOPED_TRACE(size);
        for (const fs::path &path : {mp3, kept}) {
            fs::remove(path);
            CopyFixture("lame_vbr", path);
            std::error_code error;
            fs::resize_file(path, size, error);
            if (error) GTEST_SKIP() << "no file of " << size << " bytes here: " << error.message();
        }
        fs::remove(mp3.u8string() + ".lumoindex");
        dir.MakeFile("kept.mp3.lumoindex", index);
        const ToolRun run = RunTool(dir.Path(), {"huge.mp3", "kept.mp3"});
        EXPECT_EQ(run.output, "Processing file 'huge.mp3'...too large\n"
                              "Processing file 'kept.mp3'...too large\n0 errors\n");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_FALSE(fs::exists(mp3.u8string() + ".lumoindex"));
        EXPECT_EQ(ReadWholeFileText(dir.Path() / "kept.mp3.lumoindex"), index);
    }
}

// The MP3 file's line and result when the tool's own per-file run meets a fault.
struct LineAndResult {
    std::string line;
    int32_t errors;
};
LineAndResult ProcessCapturing(const fs::path &mp3) {
    testing::internal::CaptureStdout();
    const int32_t errors = ProcessFile(mp3.u8string().c_str());
    std::fflush(stdout);
    return {testing::internal::GetCapturedStdout(), errors};
}

// Something done at the moment the scan creates its index file: in the middle of the scan,
// after its first chunk.
void (*OnIndexCreation)() = nullptr;
void HookedIndexPath(const char *mp3Path, char *output, int32_t capacity, bool forWriting,
                     const char *extension) {
    if (forWriting && OnIndexCreation != nullptr) OnIndexCreation();
    BuildIndexPath(mp3Path, output, capacity, forWriting, extension);
}

fs::path Replacement, Target;

TEST(ProgressLine, ReasonWhenReadsWritesOrTheFileFail) {
    if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the POSIX fault switchboard";
    ScratchDir dir;
    struct Case {
        const char *what;
        void (*armBefore)();
        void (*armAtIndexCreation)();
        const char *reason;
    };
    const Case cases[] = {
        {"disk full", [] { fault::FailWrites(1000, ERROR_DISK_FULL); }, nullptr,
         "could not write index"},
        {"disk full at completion",
         [] { fault::FailWrites(1, ERROR_DISK_FULL, fault::Stage::AtCompletion); }, nullptr,
         "could not write index"},
        {"read fails mid-scan", nullptr, [] { fault::FailReads(1, ERROR_GEN_FAILURE); },
         "read error"},
        {"read fails at completion", nullptr,
         [] { fault::FailReads(1, ERROR_GEN_FAILURE, fault::Stage::AtCompletion); },
         "read error"},
        {"input ends before the size", nullptr, [] { fault::EmptyReads(1); }, "read error"},
        {"replaced while scanned", nullptr,
         [] {
             std::error_code ec;
             fs::rename(Replacement, Target, ec);
         },
         "changed while reading"},
        {"nothing goes wrong", nullptr, nullptr, ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path mp3 = dir.Path() / ("f" + std::to_string(n++) + ".mp3");
        WriteSyntheticMp3(mp3, 6000);  // many reads and several index blocks
        Target = mp3;
        Replacement = dir.Path() / "replacement.mp3";
        WriteSyntheticMp3(Replacement, 3000);
        if (c.armBefore) c.armBefore();
        OnIndexCreation = c.armAtIndexCreation;
        IndexPathHook = HookedIndexPath;
        const LineAndResult out = ProcessCapturing(mp3);
        IndexPathHook = BuildIndexPath;
        OnIndexCreation = nullptr;
        fault::Reset();
        EXPECT_EQ(out.line, "Processing file '" + mp3.u8string() + "'..." + c.reason + "\n");
        EXPECT_EQ(out.errors, 0);
        EXPECT_EQ(LoadIndexInProcess(mp3) == 0, *c.reason == '\0');
    }
}

// A rewrite in place that keeps the size and the whole second of the modification time (the
// stamp of the index file) still shows in the finer times of the open file. The file is rewritten
// through a handle that was open for writing before the tool's reader came, which then shares
// writing, as on Windows a reader must for anyone to write the file meanwhile.
TEST(ProgressLine, RewriteInPlaceWithinTheSecondOfTheStamp) {
    ScratchDir dir;
    struct Case {
        const char *what;
        bool putTimeBack;  // the modification time the file had before the rewrite
    };
    const Case cases[] = {{"time put back", true}, {"time left as the rewrite set it", false}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path mp3 = dir.Path() / ("r" + std::to_string(n++) + ".mp3");
        WriteSyntheticMp3(mp3, 6000);
        Target = mp3;
        static fs::file_time_type before;
        before = fs::last_write_time(mp3);
        static HANDLE writer;
        writer = CreateFileA(mp3.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        static bool putTimeBack;
        putTimeBack = c.putTimeBack;
        OnIndexCreation = [] {
            std::vector<char> zeros(200000, 0);
            DWORD written = 0;
            SetFilePointer(writer, 100000, nullptr, FILE_BEGIN);
            WriteFile(writer, zeros.data(), (DWORD)zeros.size(), &written, nullptr);
            if (putTimeBack) fs::last_write_time(Target, before);
        };
        IndexPathHook = HookedIndexPath;
        const LineAndResult out = ProcessCapturing(mp3);
        IndexPathHook = BuildIndexPath;
        OnIndexCreation = nullptr;
        CloseHandle(writer);
        EXPECT_EQ(out.line, "Processing file '" + mp3.u8string() + "'...changed while reading\n");
        EXPECT_NE(LoadIndexInProcess(mp3), 0);
    }
}

}  // namespace
