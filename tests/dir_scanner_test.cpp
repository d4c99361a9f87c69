// DirScanner on real directories: the listing itself, how the base path is derived from a
// directory or a pattern, the fallbacks and the names that come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fileio/dir_scanner.h"
#include "fileio/path_separator.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Name -> is a directory, for every entry that the scanner delivers.
std::set<std::pair<std::string, bool>> ListAll(DirScanner &scanner) {
    std::set<std::pair<std::string, bool>> entries;
    // FindFirst has already placed the scanner on the first entry, so the body reads it before
    // FindNext advances; call this only after FindFirst returned 0.
    do {
        // A set makes the check independent of the order the entries come in.
        entries.insert({scanner.GetName(), scanner.IsDirectory()});
    } while (scanner.FindNext());
    return entries;
}

TEST(DirScanner, ListsEveryEntryIncludingDotEntries) {
    ScratchDir dir;
    dir.MakeFile("a.mp3");
    dir.MakeFile(".hidden");
    dir.MakeDir("sub");
    DirScanner scanner;
    // In directory mode a return of 0 means the listing is open, and the base path is the
    // directory exactly as given.
    ASSERT_EQ(scanner.FindFirst(dir.Path().string().c_str(), false), 0);
    EXPECT_EQ(std::string(scanner.GetBasePath()), dir.Path().string());
    // The scanner does not filter out "." and "..", so they are part of what is expected.
    std::set<std::pair<std::string, bool>> expected = {
        {".", true}, {"..", true}, {".hidden", false}, {"a.mp3", false}, {"sub", true}};
    EXPECT_EQ(ListAll(scanner), expected);
    // The end stays the end.
    EXPECT_FALSE(scanner.FindNext());
}

TEST(DirScanner, DirectoryModeDropsOneTrailingSeparator) {
    ScratchDir dir;
    dir.MakeFile("only.mp3");
    const std::string base = dir.Path().string();
    // On POSIX this separator is "/", so the second and third cases are the same path.
    const std::string sep(1, kPathSeparator);
    struct Case {
        std::string path;
        std::string basePath;
    } cases[] = {
        {base, base},
        {base + sep, base},
        {base + "/", base},
        {base + sep + sep, base + sep},  // only one separator goes
#ifdef _WIN32
        {base + "\\", base},
#endif
    };
    // A fresh scanner for each case keeps one search from affecting the next. The listing must
    // still find the file when a separator is left on the base path.
    for (const Case &c : cases) {
        DirScanner scanner;
        ASSERT_EQ(scanner.FindFirst(c.path.c_str(), false), 0) << c.path;
        EXPECT_EQ(std::string(scanner.GetBasePath()), c.basePath) << c.path;
        EXPECT_EQ(ListAll(scanner).count({"only.mp3", false}), 1u) << c.path;
    }
}

TEST(DirScanner, RootSeparatorAloneGivesEmptyBasePath) {
    DirScanner scanner;
    // Dropping the one trailing separator from the root leaves an empty base path, yet the search
    // still succeeds.
    ASSERT_EQ(scanner.FindFirst(LUMO_PATH_SEPARATOR_TEXT, false), 0);
    EXPECT_STREQ(scanner.GetBasePath(), "");
}

TEST(DirScanner, PatternModeCutsBasePathAtLastSeparator) {
    ScratchDir dir;
    dir.MakeFile("x.mp3");
    dir.MakeFile("y.txt");
    const std::string base = dir.Path().string();
    {
        DirScanner scanner;
        // In pattern mode the last part of the argument selects entries: y.txt is not listed, and
        // the base path is everything before the last separator.
        const std::string pattern = base + LUMO_PATH_SEPARATOR_TEXT "x.mp3";
        ASSERT_EQ(scanner.FindFirst(pattern.c_str(), true), 0);
        EXPECT_EQ(std::string(scanner.GetBasePath()), base);
        std::set<std::pair<std::string, bool>> expected = {{"x.mp3", false}};
        EXPECT_EQ(ListAll(scanner), expected);
    }
    struct Case {
        const char *pattern;
        const char *basePath;
    } cases[] = {
        {"no-separator-here", "no-separator-here"},
        {"/lumo-no-such-entry", "/lumo-no-such-entry"},  // a leading separator does not count
        {"a/b/c", "a/b"},
    };
    // None of these patterns name an existing entry, so FindFirst returns 1 but still sets the
    // base path, for example "a/b/c" gives "a/b".
    for (const Case &c : cases) {
        DirScanner scanner;
        EXPECT_EQ(scanner.FindFirst(c.pattern, true), 1) << c.pattern;
        EXPECT_STREQ(scanner.GetBasePath(), c.basePath) << c.pattern;
    }
}

TEST(DirScanner, MissingDirectoryAndEmptyPath) {
    ScratchDir dir;
    dir.MakeFile("keep.mp3");
    DirScanner scanner;
    const std::string missing = (dir.Path() / "missing").string();
    // A directory that cannot be opened returns 1, leaves findHandle invalid and keeps the path as
    // the base path.
    EXPECT_EQ(scanner.FindFirst(missing.c_str(), false), 1);
    EXPECT_EQ(scanner.findHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::string(scanner.GetBasePath()), missing);
    // After a failed FindFirst there is nothing to advance to.
    EXPECT_FALSE(scanner.FindNext());

    // A file is not a directory to list.
    const std::string file = (dir.Path() / "keep.mp3").string();
    // Directory mode fails with 1 on a path that names a regular file.
    EXPECT_EQ(scanner.FindFirst(file.c_str(), false), 1);

    // Null and empty paths change nothing, not even an open search.
    ASSERT_EQ(scanner.FindFirst(dir.Path().string().c_str(), false), 0);
    // Null and empty input return -1, which differs from 1. The search opened just before keeps
    // its base path and position, so the listing still yields all three entries.
    EXPECT_EQ(scanner.FindFirst(nullptr, false), -1);
    EXPECT_EQ(scanner.FindFirst("", true), -1);
    EXPECT_EQ(std::string(scanner.GetBasePath()), dir.Path().string());
    EXPECT_EQ(ListAll(scanner).size(), 3u);  // ".", "..", keep.mp3
}

TEST(DirScanner, NamesComeBackAsUtf8ThroughTheWideSearch) {
    ScratchDir dir;
    // "café ♪.mp3" with U+E000, the first character above the surrogates.
    const std::string name = "caf\xC3\xA9 \xE2\x99\xAA\xEE\x80\x80.mp3";
    dir.MakeFile(name);
    DirScanner scanner;
    ASSERT_EQ(scanner.FindFirst(dir.Path().string().c_str(), false), 0);
    // The wide search was taken, and each name converted back must equal the bytes it was created
    // with.
    EXPECT_TRUE(scanner.wide);
    EXPECT_EQ(ListAll(scanner).count({name, false}), 1u);
}

TEST(DirScanner, LongPathsAreListed) {
    ScratchDir dir;
    std::string relative;
    while (dir.Path().string().size() + relative.size() < 300) relative += std::string(40, 'd') + "/";
    relative += "deep.mp3";
    dir.MakeFile(relative);
    const std::string deepDir = (dir.Path() / fs::path(relative).parent_path()).string();
    ASSERT_GE(deepDir.size(), 256u);
    DirScanner scanner;
    ASSERT_EQ(scanner.FindFirst(deepDir.c_str(), false), 0);
    EXPECT_EQ(ListAll(scanner).count({"deep.mp3", false}), 1u);
}

#ifndef _WIN32
// Latin-1 names from old libraries are not UTF-8; they must survive the listing byte for byte,
// and a directory with such a name is listed through the narrow search.
TEST(DirScanner, NamesThatAreNotUtf8SurviveTheListing) {
    ScratchDir dir;
    const std::string latin1 = "\xE9t\xE9";
    fs::create_directories(dir.Path() / latin1);
    // The temporary stream writes one byte and closes at the end of the statement.
    std::ofstream(dir.Path() / (latin1 + ".mp3")).put('x');
    std::ofstream(dir.Path() / latin1 / "inner.mp3").put('x');
    {
        DirScanner scanner;
        ASSERT_EQ(scanner.FindFirst(dir.Path().string().c_str(), false), 0);
        auto entries = ListAll(scanner);
        EXPECT_EQ(entries.count({latin1, true}), 1u);
        EXPECT_EQ(entries.count({latin1 + ".mp3", false}), 1u);
    }
    {
        DirScanner scanner;
        const std::string inner = (dir.Path() / latin1).string();
        ASSERT_EQ(scanner.FindFirst(inner.c_str(), false), 0);
        // A directory path that is not UTF-8 is listed through the narrow search, and its names
        // still come back unchanged.
        EXPECT_FALSE(scanner.wide);
        EXPECT_EQ(ListAll(scanner).count({"inner.mp3", false}), 1u);
    }
}

TEST(DirScanner, LinkToDirectoryIsADirectoryAndAReparsePoint) {
    ScratchDir dir;
    dir.MakeDir("real");
    // A symbolic link that points to a directory inside the same scratch directory.
    fs::create_directory_symlink(dir.Path() / "real", dir.Path() / "link");
    DirScanner scanner;
    ASSERT_EQ(scanner.FindFirst(dir.Path().string().c_str(), false), 0);
    bool sawLink = false;
    do {
        if (std::string(scanner.GetName()) == "link") {
            sawLink = true;
            EXPECT_TRUE(scanner.IsDirectory());
            // The link reports as a directory and as a reparse point, while the real directory it
            // points to does not report as a reparse point.
            EXPECT_TRUE(scanner.IsReparsePoint());
        } else if (std::string(scanner.GetName()) == "real") {
            EXPECT_FALSE(scanner.IsReparsePoint());
        }
    } while (scanner.FindNext());
    // Without this check the loop could pass without ever testing the link.
    EXPECT_TRUE(sawLink);
}
#endif

}  // namespace
