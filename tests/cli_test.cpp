// The command line as a user meets it: usage, options, the choice between file and directory,
// the error total and the exit code, on the built executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"
#include "tests/tool_runner.h"
#include "tests/whole_file.h"

namespace {

const char kUsageTail[] =
    " [-subdir] [-forceforcbr] [file.mp3] [path] [...]\n\n"
    "   -subdir: put generated .lumoindex files in peaks/ subdirectory\n"
    "   -forceforcbr: generate .lumoindex for CBR files\n";

TEST(CommandLine, NoArgumentPrintsUsageWithProgramNameAndExitsZero) {
    ScratchDir dir;
    ToolRun run = RunTool(dir.Path(), {});
    ASSERT_EQ(run.exitCode, 0);
    const std::string head = "usage: ";
    ASSERT_EQ(run.output.compare(0, head.size(), head), 0) << run.output;
    ASSERT_GT(run.output.size(), head.size() + sizeof(kUsageTail) - 1);
    std::string program =
        run.output.substr(head.size(), run.output.size() - head.size() - (sizeof(kUsageTail) - 1));
    EXPECT_NE(program.find("lumoindex"), std::string::npos) << program;
    // Exactly the name the tool was started by (the fallback name would match the line above).
    std::string startedAs = LUMO_TOOL_PATH;
#ifdef _WIN32
    for (char &c : startedAs) {
        if (c == '/') c = '\\';
    }
#endif
    EXPECT_EQ(program, startedAs);
    EXPECT_EQ(run.output.substr(head.size() + program.size()), kUsageTail);
}

struct CliCase {
    std::vector<std::string> arguments;
    std::string output;
    int exitCode;
};

TEST(CommandLine, OptionsFilesAndDirectoriesAddUpToTheExitCode) {
    ScratchDir dir;
    dir.MakeDir("x.mp3");
    const std::vector<CliCase> cases = {
        {{"-SUBDIR", "-ForceForCbr"}, "0 errors\n", 0},
        {{"-subdir", "-subdir", "-FORCEFORCBR"}, "0 errors\n", 0},
        // Not an option, so it is walked as a directory, which does not exist.
        {{"--subdir"}, "Scaning directory '--subdir'...failed\n1 errors\n", 1},
        {{"missing.mp3"}, "Processing file 'missing.mp3'...error opening\n1 errors\n", 1},
        // A directory named like an MP3 file is taken for a file on the command line.
        {{"x.mp3"}, "Processing file 'x.mp3'...error opening\n1 errors\n", 1},
        {{"song.mp3.bak"}, "Scaning directory 'song.mp3.bak'...failed\n1 errors\n", 1},
        {{"music.mp3\\"}, "Scaning directory 'music.mp3\\'...failed\n1 errors\n", 1},
        {{"sub.mp3/"}, "Scaning directory 'sub.mp3/'...failed\n1 errors\n", 1},
        {{"dir.x/name"}, "Scaning directory 'dir.x/name'...failed\n1 errors\n", 1},
        {{".mp3"}, "Processing file '.mp3'...error opening\n1 errors\n", 1},
        {{"mp3"}, "Scaning directory 'mp3'...failed\n1 errors\n", 1},
        {{""}, "Scaning directory ''...failed\n1 errors\n", 1},
        {{"a.MP3", "-subdir", "b.Mp3", "nodot"},
         "Processing file 'a.MP3'...error opening\n"
         "Processing file 'b.Mp3'...error opening\n"
         "Scaning directory 'nodot'...failed\n3 errors\n",
         3},
    };
    for (const CliCase &c : cases) {
        std::string label;
        for (const std::string &a : c.arguments) label += "[" + a + "] ";
        ToolRun run = RunTool(dir.Path(), c.arguments);
        EXPECT_EQ(run.output, c.output) << label;
        EXPECT_EQ(run.exitCode, c.exitCode) << label;
    }
}

// POSIX keeps only 8 bits of an exit status: a total of 256 must not read as success there.
TEST(CommandLine, LargeTotalIsPrintedExactlyAndNeverExitsAsSuccess) {
    ScratchDir dir;
    std::vector<std::string> arguments;
    std::string expected;
    for (int i = 0; i < 256; ++i) {
        arguments.push_back("gone" + std::to_string(i));
        expected += "Scaning directory 'gone" + std::to_string(i) + "'...failed\n";
    }
    expected += "256 errors\n";
    ToolRun run = RunTool(dir.Path(), arguments);
    EXPECT_EQ(run.output, expected);
#ifdef _WIN32
    EXPECT_EQ(run.exitCode, 256);
#else
    EXPECT_EQ(run.exitCode, 255);
#endif
}

}  // namespace

namespace {

// The first `count` bytes of a file.
std::string Head(const std::filesystem::path &path, size_t count) {
    return ReadWholeFileText(path).substr(0, count);
}

// Real MP3 files: each gets its index file, an option affects only what follows it, a file
// named twice is handled twice, and a stream that cannot be indexed is not an error of the run.
TEST(CommandLine, IndexesRealFilesAndOptionsApplyToLaterArguments) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    const fs::path vbr = fs::u8path(std::string(LUMO_TEST_DATA_DIR) + "/lame_vbr.mp3");
    ASSERT_TRUE(fs::exists(vbr));
    dir.MakeDir("sub");
    fs::copy_file(vbr, dir.Path() / "sub" / "a.mp3");
    fs::copy_file(vbr, dir.Path() / "sub" / "b.mp3");
    dir.MakeFile("sub/noise.mp3", std::string(5000, 'x'));
    const std::string a = "sub/a.mp3", b = "sub/b.mp3", noise = "sub/noise.mp3";

    ToolRun run = RunTool(dir.Path(), {a, noise, "-subdir", b, a});
    EXPECT_EQ(run.output, "Processing file '" + a + "'...\nProcessing file '" + noise +
                              "'...no audio frames\nProcessing file '" + b +
                              "'...\nProcessing file '" + a +
                              "'...\n0 errors\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Head(dir.Path() / "sub" / "a.mp3.lumoindex", 4), "LIDX");
    EXPECT_EQ(Head(dir.Path() / "sub" / "peaks" / "b.mp3.lumoindex", 4), "LIDX");
    EXPECT_FALSE(fs::exists(dir.Path() / "sub" / "b.mp3.lumoindex"));
}

}  // namespace
