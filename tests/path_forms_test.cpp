// Paths as users type them, on the built executable: names outside any one code page, trees
// deeper than the short path limit below them, and directories and files spelled with "..", ".",
// forward, doubled or trailing separators. Each must reach the files it names and index them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fileio/path_separator.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

const std::string kSep(1, kPathSeparator);
const std::string kLongName(70, 'n');  // four of them put a tree past 260 characters

// The form of a possibly long path that the test's own file calls take on Windows as well.
fs::path Reachable(const fs::path &path) {
#ifdef _WIN32
    return fs::path(L"\\\\?\\" + fs::absolute(path).make_preferred().wstring());
#else
    return path;
#endif
}

fs::path Utf8Path(const std::string &utf8) { return fs::u8path(utf8); }

// A copy of a real MP3 fixture at `relative` (UTF-8, '/' separated) under `root`.
void PlaceMp3(const fs::path &root, const std::string &relative) {
    fs::path target = Reachable(root / Utf8Path(relative));
    fs::create_directories(target.parent_path());
    fs::copy_file(Utf8Path(std::string(LUMO_TEST_DATA_DIR) + "/lame_vbr.mp3"), target);
}

fs::path IndexOf(const fs::path &root, const std::string &relative) {
    return Reachable(root / Utf8Path(relative + ".lumoindex"));
}

bool IsIndexFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in.gcount() == 4 && std::string(magic, 4) == "LIDX";
}

std::string WithSeparators(std::string path) {
    for (char &c : path) {
        if (c == '/') c = kPathSeparator;
    }
    return path;
}

#ifdef _WIN32
std::string WithForwardSlashes(std::string path) {
    for (char &c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}
#endif

std::string Scan(const std::string &path) { return "Scaning directory '" + path + "'...\n"; }
std::string File(const std::string &path) { return "Processing file '" + path + "'...\n"; }

// Names that no single code page holds, and a tree below a non-ASCII name that goes past 256
// characters: both as directories to walk and as files named directly, relative and absolute.
TEST(PathForms, NamesOutsideTheCodePageAndDeepTreesBelowThem) {
    ScratchDir dir;
    const std::string celine = "C\xC3\xA9line";
    const std::string song = celine + "/\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE6\xAD\x8C.mp3";
    const std::string musica = "M\xC3\xBAsica";
    std::string deepDir = musica;
    std::vector<std::string> expected = {Scan(celine), File(WithSeparators(song)), Scan(musica)};
    for (int level = 0; level < 4; ++level) {
        deepDir += "/" + kLongName;
        expected.push_back(Scan(WithSeparators(deepDir)));
    }
    const std::string deepSong = deepDir + "/canci\xC3\xB3n.mp3";
    expected.push_back(File(WithSeparators(deepSong)));
    expected.push_back("0 errors\n");
    PlaceMp3(dir.Path(), song);
    PlaceMp3(dir.Path(), deepSong);
    ASSERT_GT(deepSong.size(), 256u);

    std::string joined;
    for (const std::string &line : expected) joined += line;
    ToolRun walk = RunTool(dir.Path(), {celine, musica});
    EXPECT_EQ(walk.output, joined);
    EXPECT_EQ(walk.exitCode, 0);
    for (const std::string &mp3 : {song, deepSong}) {
        EXPECT_TRUE(IsIndexFile(IndexOf(dir.Path(), mp3))) << mp3;
        fs::remove(IndexOf(dir.Path(), mp3));
    }

    // The same files named one by one with their full paths.
    const std::string root = dir.Path().u8string() + kSep;
    const std::string songPath = root + WithSeparators(song);
    const std::string deepPath = root + WithSeparators(deepSong);
    ToolRun files = RunTool(dir.Path(), {songPath, deepPath});
    EXPECT_EQ(files.output, File(songPath) + File(deepPath) + "0 errors\n");
    EXPECT_EQ(files.exitCode, 0);
    for (const std::string &mp3 : {song, deepSong}) {
        EXPECT_TRUE(IsIndexFile(IndexOf(dir.Path(), mp3))) << mp3;
    }
}

// A directory and a file in a tree past 260 characters, each spelled in ways that the system
// normalises: every spelling reaches the file and indexes it.
TEST(PathForms, UnnormalisedSpellingsReachADeepTree) {
    ScratchDir dir;
    std::string below = "music/deep";
    for (int level = 0; level < 4; ++level) below += "/" + kLongName;
    const std::string song = below + "/song.mp3";
    PlaceMp3(dir.Path(), song);
    const std::string tail = WithSeparators(song.substr(std::string("music/deep/").size()));

    // A working directory whose own path is long, so that a short relative path below it ends
    // up long once it is made absolute.
    const fs::path deepWork = dir.Path() / "music" / "deep" / kLongName / kLongName;
    const std::string nearSong = WithSeparators(kLongName + "/" + kLongName + "/song.mp3");

    const std::string root = dir.Path().u8string() + kSep;
    const std::string s = kSep;
    struct Case {
        fs::path workDir;
        std::string argument;
    } cases[] = {
        {dir.Path(), root + "music" + s + ".." + s + "music" + s + "deep"},
        {dir.Path(), root + "music" + s + "." + s + "deep"},
        {dir.Path(), root + "music" + s + s + "deep"},
        {dir.Path(), root + "music" + s + "deep" + s},
        {dir.Path(), root + "music" + s + "deep" + s + s},
        {dir.Path(), "music" + s + ".." + s + "music" + s + "." + s + "deep"},
        {dir.Path(), root + "music" + s + ".." + s + "music" + s + "deep" + s + tail},
        {dir.Path(), "music" + s + "." + s + "deep" + s + s + tail},
        {deepWork, nearSong},
#ifdef _WIN32
        // Forward slashes, and a path that already carries the extended-length prefix.
        {dir.Path(), WithForwardSlashes(root) + "music//deep"},
        {dir.Path(), "\\\\?\\" + fs::absolute(dir.Path()).make_preferred().u8string() +
                         "\\music\\deep"},
#endif
    };
    for (const Case &c : cases) {
        fs::remove(IndexOf(dir.Path(), song));
        ToolRun run = RunTool(c.workDir, {c.argument});
        EXPECT_EQ(run.exitCode, 0) << c.argument << "\n" << run.output;
        EXPECT_EQ(run.output.find("failed"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("error opening"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("song.mp3'...\n"), std::string::npos) << run.output;
        EXPECT_TRUE(IsIndexFile(IndexOf(dir.Path(), song))) << c.argument;
    }
}

}  // namespace
