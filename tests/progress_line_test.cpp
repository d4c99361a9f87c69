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

}  // namespace
