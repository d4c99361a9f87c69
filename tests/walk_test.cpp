// The recursive walk as a user meets it, on the built executable: which files are processed,
// which names are passed over, the order of the lines, links, and how errors add up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/process_file.h"
#include "app/check_ahead.h"
#include "fileio/path_separator.h"
#include "mp3index/index_file.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/scratch_dir.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

const std::string kSep(1, kPathSeparator);

std::string Scan(const std::string &path) { return "Scaning directory '" + path + "'...\n"; }
std::string Failed(const std::string &path, const std::string &reason = "path not found") {
    return "Scaning directory '" + path + "'...failed (" + reason + ")\n";
}
std::string File(const std::string &path) { return "Processing file '" + path + "'...\n"; }
// The line of a file named .mp3 that holds no audio (most files of these trees).
std::string NotAudio(const std::string &path) {
    return "Processing file '" + path + "'...no audio frames\n";
}
#ifndef _WIN32
// A link whose target is gone.
std::string Unopenable(const std::string &path) {
    return "Processing file '" + path + "'...error opening (file not found)\n";
}
#endif

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    return lines;
}

// The quoted path of a progress line.
std::string PathOf(const std::string &line) {
    size_t open = line.find('\'');
    size_t close = line.rfind('\'');
    return line.substr(open + 1, close - open - 1);
}

std::string ParentOf(const std::string &path) {
    size_t cut = path.rfind(kPathSeparator);
    return cut == std::string::npos ? "" : path.substr(0, cut);
}

// A directory argument as the walk joins names to it: one trailing separator dropped.
std::string AsBase(std::string path) {
    if (!path.empty() && (path.back() == kPathSeparator || path.back() == '/')) path.pop_back();
    return path;
}

// Runs the tool on directory arguments and compares its lines with the expected ones. Listing
// order is the system's, so the lines are compared as a set, and the order is checked for what
// the walk promises: a directory's entries, subdirectories included, come right after its own
// line and before anything outside it.
void ExpectWalk(const ScratchDir &dir, const std::vector<std::string> &arguments,
                std::vector<std::string> expected, int errors) {
    ToolRun run = RunTool(dir.Path(), arguments);
    std::vector<std::string> lines = Lines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::to_string(errors) + " errors\n");
    lines.pop_back();
    std::vector<std::string> stack;
    for (const std::string &line : lines) {
        std::string path = PathOf(line);
        bool directory = line.rfind("Scaning", 0) == 0;
        while (!stack.empty() && stack.back() != ParentOf(path)) stack.pop_back();
        if (stack.empty()) {
            // Only an argument itself starts a new walk.
            bool isArgument = std::find(arguments.begin(), arguments.end(), path) != arguments.end();
            EXPECT_TRUE(directory && isArgument) << "out of place: " << line << run.output;
        }
        if (directory) stack.push_back(AsBase(path));
    }
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << run.output;
    EXPECT_EQ(run.exitCode, errors);
}

TEST(DirectoryWalk, ProcessesExactlyTheMp3FilesOfTheTree) {
    ScratchDir dir;
    for (const char *name : {"a.mp3", "B.MP3", "c.Mp3", "notes.txt", "x.mp3.tmp", ".hidden.mp3",
                             ".mp3", "mp3", ".dotdir/inner.mp3", "dir.mp3/in.mp3", "nested/n.mp3",
                             "nested/deeper/deep.mp3", ".dotdir/sub/x.mp3"}) {
        dir.MakeFile(std::string("tree/") + name, "not audio");
    }
    dir.MakeDir("tree/empty");
    const std::string t = "tree";
    std::vector<std::string> expected = {
        Scan(t),
        NotAudio(t + kSep + "a.mp3"),
        NotAudio(t + kSep + "B.MP3"),
        NotAudio(t + kSep + "c.Mp3"),
        Scan(t + kSep + "dir.mp3"),
        NotAudio(t + kSep + "dir.mp3" + kSep + "in.mp3"),
        Scan(t + kSep + "empty"),
        Scan(t + kSep + "nested"),
        NotAudio(t + kSep + "nested" + kSep + "n.mp3"),
        Scan(t + kSep + "nested" + kSep + "deeper"),
        NotAudio(t + kSep + "nested" + kSep + "deeper" + kSep + "deep.mp3"),
    };
#ifndef _WIN32
    // Names that are not UTF-8 (Latin-1 from old libraries), and links: one into the tree,
    // which is walked, and two that lead back up, which must not be walked again.
    std::ofstream(dir.Path() / "tree" / "\xE9t\xE9.mp3") << "not audio";
    fs::create_directories(dir.Path() / "tree" / "\xE9");
    std::ofstream(dir.Path() / "tree" / "\xE9" / "x.mp3") << "not audio";
    fs::create_directory_symlink("nested/deeper", dir.Path() / "tree" / "linked");
    fs::create_directory_symlink("../..", dir.Path() / "tree" / "nested" / "deeper" / "back");
    fs::create_directory_symlink(".", dir.Path() / "tree" / "self");
    expected.push_back(NotAudio(t + kSep + "\xE9t\xE9.mp3"));
    expected.push_back(Scan(t + kSep + "\xE9"));
    expected.push_back(NotAudio(t + kSep + "\xE9" + kSep + "x.mp3"));
    expected.push_back(Scan(t + kSep + "linked"));
    expected.push_back(NotAudio(t + kSep + "linked" + kSep + "deep.mp3"));
    // Bytes that only look like the start of a UTF-8 sequence: an overlong form, and sequences
    // cut short by the "." of ".mp3", which stays the name's own.
    for (const char *name : {"\xE0\x9F\xBF.mp3", "a\xE2\x82.mp3", "b\xF0\x90\x80.mp3", "c\xC3.mp3"}) {
        std::ofstream(dir.Path() / "tree" / name) << "not audio";
        expected.push_back(NotAudio(t + kSep + name));
    }
#endif
    ExpectWalk(dir, {"tree"}, expected, 0);
}

TEST(DirectoryWalk, TrailingSeparatorGivesOneSeparatorInBuiltPaths) {
    ScratchDir dir;
    dir.MakeFile("music/song.mp3", "not audio");
    dir.MakeFile("music/album/track.mp3", "not audio");
    std::vector<std::string> spellings = {"music" + kSep, "music/"};
    for (const std::string &arg : spellings) {
        ExpectWalk(dir, {arg},
                   {Scan(arg), NotAudio("music" + kSep + "song.mp3"),
                    Scan("music" + kSep + "album"),
                    NotAudio("music" + kSep + "album" + kSep + "track.mp3")},
                   0);
    }
}

// What the first MP3 file's index lookup removes: entries listed with it and not yet reached.
std::vector<fs::path> RemovedDuringTheWalk;
void RemovingIndexPath(const char *mp3Path, char *output, int32_t capacity, bool forWriting,
                       const char *extension) {
    for (const fs::path &entry : RemovedDuringTheWalk) fs::remove_all(entry);
    RemovedDuringTheWalk.clear();
    BuildIndexPath(mp3Path, output, capacity, forWriting, extension);
}

// A file and a directory that the listing showed are gone when their turn comes (a music
// manager tidying up during a long run): each line says so, and neither is an error.
TEST(DirectoryWalk, EntriesRemovedDuringTheWalkAreNoErrors) {
    ScratchDir dir;
    dir.MakeFile("tree/a.mp3", "not audio");  // listed first: its lookup removes the others
    dir.MakeFile("tree/b.mp3", "not audio");
    dir.MakeFile("tree/c/inner.mp3", "not audio");
    const std::string t = dir.File("tree");
    RemovedDuringTheWalk = {dir.Path() / "tree" / "b.mp3", dir.Path() / "tree" / "c"};
    IndexPathHook = RemovingIndexPath;
    // The serial walk: with checks ahead, c may have been listed before a's turn removes it
    // (check_ahead_test.cpp has that case).
    CheckAheadWindow = 0;
    testing::internal::CaptureStdout();
    const int32_t errors = ScanDirectory(t.c_str());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, Scan(t) + NotAudio(t + kSep + "a.mp3") + "Processing file '" + t + kSep +
                          "b.mp3'...vanished\n" + "Scaning directory '" + t + kSep +
                          "c'...vanished\n");
    EXPECT_EQ(errors, 0);
    // A file the user named is expected to be there.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ProcessFile((t + kSep + "b.mp3").c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Processing file '" + t + kSep + "b.mp3'...error opening (file not found)\n");
}

// A directory that cannot be listed says why, in the words of a file that cannot be opened, with
// checks ahead as without; a directory below the depth bound says "too deep"
// (DepthBoundStopsTheRecursionAndCountsAnError).
TEST(DirectoryWalk, FailedListingSaysWhy) {
    ScratchDir dir;
    dir.MakeDir("lib/denied");
    dir.MakeDir("lib/crowded");
    const std::string lib = dir.File("lib");
    const std::string denied = lib + kSep + "denied", crowded = lib + kSep + "crowded";
    struct Case {
        const char *what;
        std::string path;
        std::string expected;
        bool needsSwitchboard;
    };
    const std::vector<Case> cases = {
        {"missing", dir.File("missing"), Failed(dir.File("missing")), false},
        {"empty name", "", Failed("", "invalid name"), false},
        {"permission denied and too many open files", lib,
         Scan(lib) + Failed(crowded, "too many open files") + Failed(denied, "permission denied"),
         true},
#ifndef _WIN32
        {"path too long", std::string(5000, 'n'), Failed(std::string(5000, 'n'), "name too long"),
         false},
#endif
    };
    for (const Case &c : cases) {
        if (c.needsSwitchboard && !fault::FaultInjectionAvailable()) continue;
        for (int32_t window : {0, 4}) {
            SCOPED_TRACE(std::string(c.what) + ", window " + std::to_string(window));
            // A listing that finds no descriptor free may be made again once checks ahead gave
            // theirs back.
            fault::FailSearchesOf((denied + "/*").c_str(), 1, ERROR_ACCESS_DENIED);
            fault::FailSearchesOf((crowded + "/*").c_str(), 100, ERROR_TOO_MANY_OPEN_FILES);
            CheckAheadWindow = window;
            testing::internal::CaptureStdout();
            const int32_t errors = ScanDirectory(c.path.c_str());
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
            EXPECT_EQ(errors, c.path == lib ? 2 : 1);
            fault::Reset();
        }
    }
}

TEST(DirectoryWalk, EmptyAndMissingDirectories) {
    ScratchDir dir;
    dir.MakeDir("empty");
    ExpectWalk(dir, {"empty", "missing"}, {Scan("empty"), Failed("missing")}, 1);
}

// A chain of directories deeper than the walk goes: the level beyond the bound is reported as a
// directory that could not be listed, so the run does not end as a success.
TEST(DirectoryWalk, DepthBoundStopsTheRecursionAndCountsAnError) {
    ScratchDir dir;
    const int depth = 129;
    std::string relative = "t";
    std::vector<std::string> expected = {Scan("t")};
    std::string shown = "t";
    for (int i = 1; i <= depth; ++i) {
        relative += "/d";
        shown += kSep + "d";
        expected.push_back(i < depth ? Scan(shown) : Failed(shown, "too deep"));
    }
    dir.MakeFile(relative + "/never.mp3", "not audio");
    // The deepest level walked still runs a whole scan of a real file on top of the recursion.
    std::filesystem::copy_file(fs::u8path(std::string(LUMO_TEST_DATA_DIR) + "/lame_vbr.mp3"),
                               dir.Path() / fs::path(relative).parent_path() / "deep.mp3");
    expected.push_back(File(ParentOf(shown) + kSep + "deep.mp3"));
    ExpectWalk(dir, {"t"}, expected, 1);
}

#ifndef _WIN32
// Files that cannot be opened at three levels add up with a directory argument that is missing.
TEST(DirectoryWalk, ErrorsFromEveryLevelAddUp) {
    ScratchDir dir;
    dir.MakeDir("lib/a/b");
    for (const char *link : {"lib/broken.mp3", "lib/a/broken.mp3", "lib/a/b/broken.mp3"}) {
        fs::create_symlink("nowhere.mp3", dir.Path() / link);
    }
    dir.MakeFile("lib/a/fine.mp3", "not audio");
    const std::string l = "lib";
    ExpectWalk(dir, {"lib", "gone"},
               {Scan(l), Unopenable(l + "/broken.mp3"), Scan(l + "/a"),
                Unopenable(l + "/a/broken.mp3"), NotAudio(l + "/a/fine.mp3"), Scan(l + "/a/b"),
                Unopenable(l + "/a/b/broken.mp3"), Failed("gone")},
               4);
}

// Two links in a directory that both lead back up: without the cycle test the walk would
// branch without end.
TEST(DirectoryWalk, BranchingLinkCycleTerminates) {
    ScratchDir dir;
    dir.MakeFile("root/sub/s.mp3", "not audio");
    fs::create_directory_symlink("..", dir.Path() / "root" / "sub" / "up1");
    fs::create_directory_symlink("..", dir.Path() / "root" / "sub" / "up2");
    fs::create_directory_symlink("sub", dir.Path() / "root" / "again");
    ExpectWalk(dir, {"root"},
               {Scan("root"), Scan("root/sub"), NotAudio("root/sub/s.mp3"), Scan("root/again"),
                NotAudio("root/again/s.mp3")},
               0);
}
#endif

}  // namespace
