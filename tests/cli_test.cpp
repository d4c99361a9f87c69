// The command line as a user meets it: usage, options, the choice between file and directory,
// the error total and the exit code, on the built executable.
#include <gtest/gtest.h>

#include <cstdlib>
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
    "   -forceforcbr: generate .lumoindex for CBR files\n"
    "   -ahead=N: check up to N files ahead for up-to-date indexes (0-256, default 64)\n"
    "   -q, --quiet: print only the lines that end with a reason or an error, and the summary\n"
    "   --json: one JSON object per line for each file, and a last one with the summary\n"
    "   --no-progress: no status line on standard error (drawn only when it is a terminal)\n"
#ifdef _WIN32
    "   -h, --help, /?: print this text and exit\n"
#else
    "   -h, --help: print this text and exit\n"
#endif
    "   --version: print the version and exit\n"
    "   --: every argument after it is a path\n"
    "\n"
    "Options apply to the paths after them (-q and --json to the whole run). A path ending in\n"
    ".mp3 is indexed, a directory is walked for .mp3 files. Names are printed as they are, but\n"
    "a control character as \\xNN. The exit status is the number of errors.\n";

// The usage text with the name the tool was started by.
std::string Usage() {
    std::string startedAs = LUMO_TOOL_PATH;
#ifdef _WIN32
    for (char &c : startedAs) {
        if (c == '/') c = '\\';
    }
#endif
    return "usage: " + startedAs + kUsageTail;
}

TEST(CommandLine, NoArgumentPrintsUsageWithProgramNameAndExitsZero) {
    ScratchDir dir;
    ToolRun run = RunTool(dir.Path(), {});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, Usage());
    EXPECT_EQ(run.errors, "");
}

// Help and the version end the run before anything is done, wherever they stand; so does an
// option the tool does not know, with a message on standard error and status 2.
TEST(CommandLine, HelpVersionAndUnknownOptionsEndTheRunBeforeAnything) {
    ScratchDir dir;
    const std::string version = std::string("lumoindex ") + LUMO_VERSION + "\n";
    const std::string unknown = "lumoindex: unknown option '--subdir' (see lumoindex --help; a "
                                "path that begins with '-' is written ./--subdir, or after --)\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        std::string errors;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {{"--help"}, Usage(), "", 0},
        {{"-h"}, Usage(), "", 0},
        {{"-H"}, Usage(), "", 0},
        {{"missing.mp3", "-subdir", "--HELP", "gone"}, Usage(), "", 0},
#ifdef _WIN32
        {{"/?"}, Usage(), "", 0},
#endif
        {{"--version"}, version, "", 0},
        {{"gone", "--version", "--help"}, version, "", 0},
        {{"--subdir"}, "", unknown, 2},
        {{"missing.mp3", "--subdir", "--help"}, "", unknown, 2},
        {{"-"}, "", "lumoindex: unknown option '-' (see lumoindex --help; a path that begins "
                    "with '-' is written ./-, or after --)\n", 2},
        // A value out of range is called that, not an unknown option.
        {{"-ahead=300", "gone"}, "", "lumoindex: '-ahead=300': the number of files to check "
                                     "ahead is out of range (0 to 256)\n", 2},
        {{"-AHEAD=x"}, "", "lumoindex: '-AHEAD=x': the number of files to check ahead is out "
                           "of range (0 to 256)\n", 2},
    };
    for (const Case &c : cases) {
        std::string label;
        for (const std::string &a : c.arguments) label += "[" + a + "] ";
        const ToolRun run = RunTool(dir.Path(), c.arguments);
        EXPECT_EQ(run.output, c.output) << label;
        EXPECT_EQ(run.summary, "") << label;
        EXPECT_EQ(run.errors, c.errors) << label;
        EXPECT_EQ(run.exitCode, c.exitCode) << label;
    }
    // A directory whose name begins with '-' is still reached.
    dir.MakeDir("-music");
    const ToolRun run = RunTool(dir.Path(), {"./-music"});
    EXPECT_EQ(run.output, "Scaning directory './-music'...\n0 errors\n");
    EXPECT_EQ(run.exitCode, 0);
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
        {{"missing.mp3"}, "Processing file 'missing.mp3'...error opening (file not found)\n1 errors\n", 1},
        // A directory named like an MP3 file is taken for a file on the command line.
        {{"x.mp3"}, "Processing file 'x.mp3'...error opening (permission denied)\n1 errors\n", 1},
        {{"song.mp3.bak"}, "Scaning directory 'song.mp3.bak'...failed (path not found)\n1 errors\n", 1},
        {{"music.mp3\\"}, "Scaning directory 'music.mp3\\'...failed (path not found)\n1 errors\n", 1},
        {{"sub.mp3/"}, "Scaning directory 'sub.mp3/'...failed (path not found)\n1 errors\n", 1},
        {{"dir.x/name"}, "Scaning directory 'dir.x/name'...failed (path not found)\n1 errors\n", 1},
        {{".mp3"}, "Processing file '.mp3'...error opening (file not found)\n1 errors\n", 1},
        {{"mp3"}, "Scaning directory 'mp3'...failed (path not found)\n1 errors\n", 1},
        {{""}, "Scaning directory ''...failed (invalid name)\n1 errors\n", 1},
        {{"a.MP3", "-subdir", "b.Mp3", "nodot"},
         "Processing file 'a.MP3'...error opening (file not found)\n"
         "Processing file 'b.Mp3'...error opening (file not found)\n"
         "Scaning directory 'nodot'...failed (path not found)\n3 errors\n",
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

// What the user is told on standard error while the run goes on: an option that no path
// follows has no effect, and a file that is not an MP3 file (the cover picture of `lumoindex *`)
// is skipped, neither walked as a directory nor counted as an error.
TEST(CommandLine, NotesOnStandardErrorDoNotStopTheRun) {
    ScratchDir dir;
    dir.MakeFile("cover.jpg", "not a picture");
    dir.MakeFile("notes", "");
    dir.MakeDir("album");
    const ToolRun run =
        RunTool(dir.Path(), {"cover.jpg", "-subdir", "album", "notes", "-forceforcbr", "-SUBDIR"});
    EXPECT_EQ(run.output, "Scaning directory 'album'...\n0 errors\n");
    // The arguments are looked over before the first one is handled.
    EXPECT_EQ(run.errors,
              "lumoindex: warning: '-forceforcbr' has no effect: no path follows it\n"
              "lumoindex: warning: '-SUBDIR' has no effect: no path follows it\n"
              "lumoindex: skipping 'cover.jpg': not an .mp3 file\n"
              "lumoindex: skipping 'notes': not an .mp3 file\n");
    EXPECT_EQ(run.summary, "0 files: 0 indexed, 0 up to date, 0 need no index, 0 without index, "
                           "0 not opened");
    EXPECT_EQ(run.exitCode, 0);
}

// POSIX keeps only 8 bits of an exit status: a total of 256 must not read as success there.
TEST(CommandLine, LargeTotalIsPrintedExactlyAndNeverExitsAsSuccess) {
    ScratchDir dir;
    std::vector<std::string> arguments;
    std::string expected;
    for (int i = 0; i < 256; ++i) {
        arguments.push_back("gone" + std::to_string(i));
        expected += "Scaning directory 'gone" + std::to_string(i) + "'...failed (path not found)\n";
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
// The summary line counts each file by what became of it.
TEST(CommandLine, IndexesRealFilesAndOptionsApplyToLaterArguments) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    const fs::path data = fs::u8path(std::string(LUMO_TEST_DATA_DIR));
    ASSERT_TRUE(fs::exists(data / "lame_vbr.mp3"));
    dir.MakeDir("sub");
    fs::copy_file(data / "lame_vbr.mp3", dir.Path() / "sub" / "a.mp3");
    fs::copy_file(data / "lame_vbr.mp3", dir.Path() / "sub" / "b.mp3");
    fs::copy_file(data / "lame_cbr_info.mp3", dir.Path() / "sub" / "cbr.mp3");
    dir.MakeFile("sub/noise.mp3", std::string(5000, 'x'));
    const std::string a = "sub/a.mp3", b = "sub/b.mp3", noise = "sub/noise.mp3";
    const std::string cbr = "sub/cbr.mp3", gone = "sub/gone.mp3";

    ToolRun run = RunTool(dir.Path(), {a, noise, "-subdir", b, a, cbr, gone});
    EXPECT_EQ(run.output, "Processing file '" + a + "'...\nProcessing file '" + noise +
                              "'...no audio frames\nProcessing file '" + b +
                              "'...\nProcessing file '" + a + "'...\nProcessing file '" + cbr +
                              "'...\nProcessing file '" + gone +
                              "'...error opening (file not found)\n1 errors\n");
    EXPECT_EQ(run.summary,
              "6 files: 2 indexed, 1 up to date, 1 need no index, 1 without index, 1 not opened");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Head(dir.Path() / "sub" / "a.mp3.lumoindex", 4), "LIDX");
    EXPECT_EQ(Head(dir.Path() / "sub" / "peaks" / "b.mp3.lumoindex", 4), "LIDX");
    EXPECT_FALSE(fs::exists(dir.Path() / "sub" / "b.mp3.lumoindex"));
}

#ifndef _WIN32
// The wait status of std::system: the exit code sits in bits 8..15 when the shell ended normally.
bool ExitedNormally(int status) { return status != -1 && (status & 0x7f) == 0; }
int ExitCodeOf(int status) { return (status >> 8) & 0xff; }

// A write to standard output that fails is reported once and counts as an error; a pipe closed
// by its reader is not (the tool ends by SIGPIPE, or, where that is ignored, goes on quietly).
TEST(CommandLine, FailedWriteToStandardOutputCountsAsAnError) {
    ScratchDir dir;
    dir.MakeDir("album");
    const std::string tool = ToolCommand();
    const std::string errFile = (dir.Path() / "err.txt").string();
    const std::string cd = "cd " + QuoteArgument(dir.Path().string()) + " && ";
    int status = std::system((cd + tool + " album missing.mp3 >/dev/full 2>err.txt").c_str());
    ASSERT_TRUE(ExitedNormally(status));
    EXPECT_EQ(ExitCodeOf(status), 2);  // the missing file and the failed write
    EXPECT_EQ(ReadWholeFileText(errFile),
              "lumoindex: write error on standard output: No space left on device\n");

    // SIGPIPE ignored (as some launchers leave it): the closed pipe is no error.
    status = std::system(("bash -c " + QuoteArgument(cd + "trap '' PIPE; " + tool +
                                                     " album album 2>err.txt | true; "
                                                     "exit ${PIPESTATUS[0]}"))
                             .c_str());
    ASSERT_TRUE(ExitedNormally(status));
    EXPECT_EQ(ExitCodeOf(status), 0);
    EXPECT_EQ(ReadWholeFileText(errFile), "");
}
#endif

// The manual page names every option that --help names, and says what the usage line says.
TEST(CommandLine, ManualPageMatchesHelp) {
    const std::string page = ReadWholeFileText(std::filesystem::u8path(LUMO_MAN_PAGE));
    ASSERT_FALSE(page.empty());
    EXPECT_NE(page.find("lumoindex " LUMO_VERSION), std::string::npos);
    // Each option opens the heading of its own entry.
    for (const char *heading : {".B \\-subdir\n", ".B \\-forceforcbr\n", ".BI \\-ahead= N\n",
                                ".BR \\-h \", \" \\-\\-help\n", ".B \\-\\-version\n",
                                ".BR \\-q \", \" \\-\\-quiet\n", ".B \\-\\-json\n",
                                ".B \\-\\-no\\-progress\n", ".B \\-\\-\n"}) {
        EXPECT_NE(page.find(std::string("\n") + heading), std::string::npos) << heading;
    }
    // What the tool says on standard error, and the summary's words.
    for (const char *words : {"no path follows it", "not an .mp3 file", "need no index",
                              "without index", "not opened", "up to date"}) {
        EXPECT_NE(page.find(words), std::string::npos) << words;
    }
}

}  // namespace
