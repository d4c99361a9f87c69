// Both commands as people and scripts meet them: help, version and "--" alike; quiet runs; JSON
// lines that a strict parser takes whatever the names' bytes; names with control bytes; failed
// writes to standard output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/progress_status.h"
#include "fileio/path_separator.h"
#include "tests/scratch_dir.h"
#include "tests/tool_runner.h"
#include "tests/whole_file.h"

namespace fs = std::filesystem;

namespace {

void CopyFixture(const char *fixture, const fs::path &to) {
    fs::copy_file(fs::u8path(LUMO_TEST_DATA_DIR) / (std::string(fixture) + ".mp3"), to);
}

TEST(MachineOutput, HelpVersionAndEndOfOptionsAlikeInBothCommands) {
    ScratchDir dir;
    CopyFixture("lame_vbr", dir.Path() / "-song.mp3");
    struct Command {
        const char *name;
        ToolRun (*run)(const fs::path &, const std::vector<std::string> &);
    };
    for (const Command &command :
         {Command{"lumoindex", RunTool}, Command{"lumoseek", RunSeekTool}}) {
        SCOPED_TRACE(command.name);
        const ToolRun version = command.run(dir.Path(), {"--version"});
        EXPECT_EQ(version.output, std::string(command.name) + " " + LUMO_VERSION + "\n");
        EXPECT_EQ(version.exitCode, 0);
        for (const char *help : {"-h", "--help"}) {
            const ToolRun run = command.run(dir.Path(), {help});
            EXPECT_EQ(run.output.rfind("usage: ", 0), 0u) << help;
            EXPECT_NE(run.output.find("--version"), std::string::npos) << help;
            EXPECT_NE(run.output.find("--: every argument after it is a") == std::string::npos &&
                          run.output.find("--                every argument after it is a") ==
                              std::string::npos,
                      true)
                << run.output;
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(run.exitCode, 0);
        }
        // Without "--" the name is an unknown option; after it, a file.
        const ToolRun unknown = command.run(dir.Path(), {"-song.mp3"});
        EXPECT_NE(unknown.errors.find("unknown option '-song.mp3'"), std::string::npos);
        EXPECT_EQ(unknown.exitCode, 2);
    }
    const ToolRun indexed = RunTool(dir.Path(), {"--", "-song.mp3", "--"});
    EXPECT_EQ(indexed.output, "Processing file '-song.mp3'...\n"
                              "Scaning directory '--'...failed (path not found)\n1 errors\n");
    const ToolRun described = RunSeekTool(dir.Path(), {"--", "-song.mp3"});
    EXPECT_EQ(described.output.rfind("-song.mp3\n  index: index file, up to date\n", 0), 0u)
        << described.output;
    EXPECT_EQ(described.exitCode, 0);
}

TEST(MachineOutput, SeekPositionsOutOfRangeAreUsageErrorsAndLayerIIShowsAsSuch) {
    ScratchDir dir;
    CopyFixture("twolame_layer2", dir.Path() / "l2.mp3");
    ASSERT_EQ(RunTool(dir.Path(), {"l2.mp3"}).exitCode, 0);
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"-s", "99999999999999999999", "l2.mp3"},
          {"-s", "18446744073709551616", "l2.mp3"}, {"-t", "-1", "l2.mp3"},
          {"-t", "1e10", "l2.mp3"}, {"-s", "-1", "l2.mp3"}, {"-t", "nan", "l2.mp3"}}) {
        const ToolRun run = RunSeekTool(dir.Path(), arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments[1];
        EXPECT_EQ(run.output, "") << arguments[1];
        EXPECT_NE(run.errors.find("lumoseek: " + arguments[0] + " needs "), std::string::npos)
            << run.errors;
    }
    const ToolRun text = RunSeekTool(dir.Path(), {"l2.mp3"});
    EXPECT_NE(text.output.find("  stream: MPEG-1 Layer II, 44100 Hz"), std::string::npos)
        << text.output;
    const ToolRun json = RunSeekTool(dir.Path(), {"-j", "l2.mp3"});
    EXPECT_NE(json.output.find(",\"layer\":2,"), std::string::npos) << json.output;
}

// A quiet run prints the lines that end with a word after the dots, then the summary.
TEST(MachineOutput, QuietRunPrintsOnlyLinesWithAReason) {
    ScratchDir dir;
    dir.MakeDir("lib/album");
    CopyFixture("lame_vbr", dir.Path() / "lib" / "album" / "good.mp3");
    dir.MakeFile("lib/noise.mp3", "no audio here");
    const ToolRun first = RunTool(dir.Path(), {"-q", "lib", "gone.mp3", "gone"});
    EXPECT_EQ(first.output, "Processing file 'lib" LUMO_PATH_SEPARATOR_TEXT
                            "noise.mp3'...no audio frames\n"
                            "Processing file 'gone.mp3'...error opening (file not found)\n"
                            "Scaning directory 'gone'...failed (path not found)\n2 errors\n");
    EXPECT_EQ(first.summary, "3 files: 1 indexed, 0 up to date, 0 need no index, "
                             "1 without index, 1 not opened");
    fs::remove(dir.Path() / "lib" / "noise.mp3");
    const ToolRun second = RunTool(dir.Path(), {"lib", "--quiet"});
    EXPECT_EQ(second.output, "0 errors\n");  // with the summary line: two lines in all
    EXPECT_EQ(second.summary, "1 files: 0 indexed, 1 up to date, 0 need no index, "
                              "0 without index, 0 not opened");
    EXPECT_EQ(second.exitCode, 0);
}

#ifndef _WIN32
// The wait status of std::system: the exit code sits in bits 8..15 when the shell ended normally.
int ExitCodeOf(int status) {
    return (status != -1 && (status & 0x7f) == 0) ? (status >> 8) & 0xff : -1;
}

std::string InDir(const ScratchDir &dir) {
    return "cd " + QuoteArgument(dir.Path().string()) + " && ";
}

// Names are bytes on POSIX: a line end or an escape sequence in one must not reach the terminal.
TEST(MachineOutput, ControlBytesInNamesShowAsHexInBothCommands) {
    ScratchDir dir;
    CopyFixture("lame_vbr", dir.Path() / "line\nend.mp3");
    fs::create_directory(dir.Path() / "d\x1b[31m");
    CopyFixture("lame_vbr", dir.Path() / "d\x1b[31m" / "Mu\xCC\x81sica\x7f.mp3");
    const ToolRun run = RunTool(dir.Path(), {"line\nend.mp3", "d\x1b[31m", "tab\t.mp3"});
    EXPECT_EQ(run.output,
              "Processing file 'line\\x0Aend.mp3'...\n"
              "Scaning directory 'd\\x1B[31m'...\n"
              "Processing file 'd\\x1B[31m/Mu\xCC\x81sica\\x7F.mp3'...\n"
              "Processing file 'tab\\x09.mp3'...error opening (file not found)\n1 errors\n");
    const ToolRun seek = RunSeekTool(dir.Path(), {"line\nend.mp3", "\x1b]0;x\x07.mp3"});
    EXPECT_EQ(seek.output.rfind("line\\x0Aend.mp3\n  index: ", 0), 0u) << seek.output;
    EXPECT_EQ(seek.errors, "lumoseek: \\x1B]0;x\\x07.mp3: cannot open the MP3 file\n");
    dir.MakeFile("cover\r.jpg");
    const ToolRun skipped = RunTool(dir.Path(), {"cover\r.jpg", "-x\x1b"});
    EXPECT_EQ(skipped.errors, "lumoindex: unknown option '-x\\x1B' (see lumoindex --help; a path "
                              "that begins with '-' is written ./-x\\x1B, or after --)\n");
    const ToolRun note = RunTool(dir.Path(), {"cover\r.jpg"});
    EXPECT_EQ(note.errors, "lumoindex: skipping 'cover\\x0D.jpg': not an .mp3 file\n");
}

// Every line of both commands' JSON output, through a strict parser: valid UTF-8, one object a
// line, no key twice; a name that is not UTF-8 comes back byte for byte from its _base64 field.
// lumoseek -j and lumoindex --json agree on the fields they share.
TEST(MachineOutput, JsonLinesAreStrictJsonForAnyNameBytes) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 to parse JSON";
    ScratchDir dir;
    const std::string names[] = {"M\xC3\xBAsica.mp3", "M\xFAsica.mp3", "q\"b\\s.mp3",
                                 "c\x01\x1f.mp3"};
    for (const std::string &name : names) CopyFixture("lame_vbr", dir.Path() / name);
    dir.MakeFile("noise.mp3", "no audio here");
    const std::string check = "/usr/bin/python3 " + QuoteArgument(LUMO_TEST_SOURCE_DIR
                                                                  "/json_lines_check.py");
    std::string arguments;
    for (const std::string &name : names) arguments += " " + QuoteArgument(name);
    const std::string out = (dir.Path() / "out.txt").string();
    const int status = std::system((InDir(dir) + ToolCommand() + " --json" + arguments +
                                    " noise.mp3 gone.mp3 gone | " + check + " >out.txt")
                                       .c_str());
    EXPECT_EQ(ExitCodeOf(status), 0) << ReadWholeFileText(out);
    const std::string indexed =
        "{\"end_padding\": 559, \"frames\": 58, \"index_file\": \"written\", \"outcome\": "
        "\"indexed\", \"reason\": null, \"start_delay\": 2257}\n";
    const std::string none = "\"end_padding\": null, \"frames\": null, \"index_file\": null, ";
    EXPECT_EQ(ReadWholeFileText(out),
              "file 4dc3ba736963612e6d7033 " + indexed +  // Música.mp3
              "file 4dfa736963612e6d7033 " + indexed +    // Latin-1, through its _base64 field
              "file 7122625c732e6d7033 " + indexed + "file 63011f2e6d7033 " + indexed +
              "file 6e6f6973652e6d7033 {" + none +
              "\"outcome\": \"without_index\", \"reason\": \"no audio frames\", "
              "\"start_delay\": null}\n"
              "file 676f6e652e6d7033 {" + none +
              "\"outcome\": \"not_opened\", \"reason\": \"file not found\", "
              "\"start_delay\": null}\n"
              "directory 676f6e65 {\"outcome\": \"failed\", \"reason\": \"path not found\"}\n"
              "- - {\"errors\": 2, \"summary\": {\"files\": 6, \"indexed\": 4, "
              "\"need_no_index\": 0, "
              "\"not_opened\": 1, \"up_to_date\": 0, \"without_index\": 1}}\n");

    const int seekStatus = std::system((InDir(dir) + SeekToolCommand() + " -j -s 0" + arguments +
                                        " gone.mp3 2>/dev/null | " + check + " >out.txt")
                                           .c_str());
    EXPECT_EQ(ExitCodeOf(seekStatus), 0) << ReadWholeFileText(out);
    const std::string seek = ReadWholeFileText(out);
    for (const char *shared : {"\"end_padding\": 559", "\"frames\": 58", "\"start_delay\": 2257"}) {
        size_t found = 0;
        for (size_t at = seek.find(shared); at != std::string::npos;
             at = seek.find(shared, at + 1)) {
            ++found;
        }
        EXPECT_EQ(found, 4u) << shared << "\n" << seek;
    }
    EXPECT_NE(seek.find("file 4dfa736963612e6d7033 "), std::string::npos) << seek;
    EXPECT_NE(seek.find("file 676f6e652e6d7033 {\"error\": \"open\", "), std::string::npos) << seek;
}

// A write to standard output that fails is reported on standard error and fails the run, in
// both commands and whatever was being written: the usage, a JSON line, a line longer than the
// output buffer (which the C library writes at once, inside fwrite).
TEST(MachineOutput, FailedWritesToStandardOutputFailTheRun) {
    ScratchDir dir;
    CopyFixture("lame_vbr", dir.Path() / "a.mp3");
    ASSERT_EQ(RunTool(dir.Path(), {"a.mp3"}).exitCode, 0);
    const std::string full = "lumoindex: write error on standard output: No space left on device\n";
    const std::string seekFull =
        "lumoseek: write error on standard output: No space left on device\n";
    const std::string longPath = std::string(3000, 'x') + "/" + std::string(3000, 'y');
    struct Case {
        std::string command;
        int exitCode;
        std::string errors;
    };
    const Case cases[] = {
        {ToolCommand(), 1, full},  // the usage
        {ToolCommand() + " --help", 1, full},
        {ToolCommand() + " --version", 1, full},
        {ToolCommand() + " --json a.mp3", 1, full},
        {ToolCommand() + " " + longPath, 2, full},  // the directory fails too
        {SeekToolCommand() + " -s 1000 a.mp3", 1, seekFull},
        {SeekToolCommand() + " -j -s 1000 a.mp3", 1, seekFull},
        {SeekToolCommand() + " --help", 1, seekFull},
        {SeekToolCommand() + " --version", 1, seekFull},
        {SeekToolCommand() + " a.mp3 gone.mp3", 1,
         seekFull + "lumoseek: gone.mp3: cannot open the MP3 file\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command.substr(0, 200));
        const int status = std::system((InDir(dir) + c.command + " >/dev/full 2>err.txt").c_str());
        EXPECT_EQ(ExitCodeOf(status), c.exitCode);
        EXPECT_EQ(ReadWholeFileText(dir.Path() / "err.txt"), c.errors);
    }
}
#endif

}  // namespace

namespace {

#ifndef _WIN32
// The status line under a pseudo-terminal (script(1) gives the tool one for standard error):
// drawn and erased there, never on standard output, whose bytes stay those of a run without a
// terminal; --no-progress and an ordinary file as standard error show none.
TEST(MachineOutput, ProgressLineOnlyOnATerminal) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) for a pseudo-terminal";
    ScratchDir dir;
    dir.MakeDir("lib/A");
    CopyFixture("lame_vbr", dir.Path() / "lib" / "A" / "s.mp3");
    const std::string cd = "cd " + QuoteArgument(dir.Path().string()) + " && ";
    auto underTerminal = [&](const std::string &arguments) {
        const std::string inner = ToolCommand() + " " + arguments + " >out.txt";
        std::system((cd + "script -qec " + QuoteArgument(inner) + " /dev/null </dev/null >tty.txt")
                        .c_str());
        return ReadWholeFileText(dir.Path() / "tty.txt");
    };
    for (const char *arguments : {"-ahead=0 lib", "lib", "-q lib", "--json lib"}) {
        SCOPED_TRACE(arguments);
        fs::remove(dir.Path() / "lib" / "A" / "s.mp3.lumoindex");
        const std::string tty = underTerminal(arguments);
        // The walk may have found the file already on its own thread (checks ahead).
        const std::regex start("^\r0 done, [01] found, 0 MB at 0\\.0 MB/s, 0:0");
        EXPECT_TRUE(std::regex_search(tty, start)) << tty;
        EXPECT_NE(tty.find(" - lib"), std::string::npos) << tty;
        // Erased at the end: spaces over it, the cursor back at the start of the line.
        EXPECT_EQ(tty.substr(tty.size() - 3), "  \r") << tty;
        const std::string given = arguments;
        if (given.find("-q") == std::string::npos && given.find("--json") == std::string::npos) {
            EXPECT_EQ(ReadWholeFileText(dir.Path() / "out.txt"),
                      "Scaning directory 'lib'...\nScaning directory 'lib/A'...\n"
                      "Processing file 'lib/A/s.mp3'...\n"
                      "1 files: 1 indexed, 0 up to date, 0 need no index, 0 without index, "
                      "0 not opened\n0 errors\n");
        }
    }
    EXPECT_EQ(underTerminal("--no-progress lib"), "");
    const ToolRun noTerminal = RunTool(dir.Path(), {"-q", "lib"});
    EXPECT_EQ(noTerminal.errors, "");
}
#endif

}  // namespace

namespace {

// The status line's text: a time left only once every file has been found, and a folder that
// does not fit cut at its start, its control bytes shown as hex, the line within 79 columns.
TEST(MachineOutput, ProgressTextFitsAndEstimatesOnlyOnceAllIsFound) {
    StartProgress(false);
    ProgressFileFound();
    ProgressFileFound();
    ProgressFileDone(2000000);
    const std::string folder = "/music/" + std::string(100, 'x') + "/Alb\x1bum";
    ProgressFolder(folder.c_str());
    char text[512];
    ProgressWalkEnded();  // not the last path yet: more files may come
    ProgressText(text, sizeof text);
    std::string line = text;
    EXPECT_EQ(line.find(" left"), std::string::npos) << line;
    ProgressLastPath();
    ProgressWalkEnded();
    ProgressText(text, sizeof text);
    line = text;
    EXPECT_NE(line.find(", about "), std::string::npos) << line;
    EXPECT_NE(line.find(" left - ..."), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 10), "/Alb\\x1Bum") << line;
    EXPECT_LE(line.size(), 79u) << line;
}

}  // namespace
