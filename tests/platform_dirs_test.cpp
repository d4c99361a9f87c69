// Directory creation and the find-first/find-next search on a small temporary tree. The same
// expectations hold for our POSIX layer and for kernel32 under Wine; non-UTF-8 names, symbolic
// links and the listing order are the POSIX layer's own.
#include <gtest/gtest.h>

#include "tests/scratch_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fileio/path_separator.h"
#include "platform/platform.h"
#include "tests/platform_test_util.h"

namespace fs = std::filesystem;

namespace {

// One search hit as the find data reported it. The attribute bits are kept whole, so tests can
// check single flags with a mask or the exact set with equality.
struct Listed {
    std::string name;  // UTF-8 (wide search) or the raw bytes (narrow search)
    DWORD attributes;
};

// Lists a pattern to the end; false with `error` when the search does not open.
bool ListNarrow(const std::string &pattern, std::vector<Listed> *out, DWORD *error) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    // A do-while loop, because FindFirstFileA has already filled `data` with the first match. That
    // entry must be stored before any FindNextFileA call overwrites it.
    do {
        out->push_back({data.cFileName, data.dwFileAttributes});
    } while (FindNextFileA(search, &data));
    *error = GetLastError();
    // The last error is read before FindClose, so the close cannot replace the code that tells a
    // normal end from a failed step. A failed close is only an expectation, so the listing is
    // still returned.
    EXPECT_NE(FindClose(search), FALSE);
    return true;
}

// Does the same work as ListNarrow, but converts the pattern to UTF-16 and each found name back to
// UTF-8. Results from both forms can then be compared as the same std::string keys.
bool ListWide(const std::string &pattern, std::vector<Listed> *out, DWORD *error) {
    WIN32_FIND_DATAW data;
    std::u16string widePattern = WideFromUtf8(pattern);
    HANDLE search = FindFirstFileW((const WCHAR *)widePattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    do {
        out->push_back({Utf8FromWide((const char16_t *)data.cFileName), data.dwFileAttributes});
    } while (FindNextFileW(search, &data));
    *error = GetLastError();
    EXPECT_NE(FindClose(search), FALSE);
    return true;
}

// A repeated name overwrites its earlier slot. The map is therefore smaller than the vector
// exactly when the search reported a name twice.
std::map<std::string, DWORD> AsMap(const std::vector<Listed> &entries) {
    std::map<std::string, DWORD> map;
    for (const Listed &entry : entries) map[entry.name] = entry.attributes;
    return map;
}

class PlatformDirs : public ::testing::Test {
protected:
    // Builds this tree: root holds sub/ (with c.mp3), empty/, a.mp3 and b.txt. A "*" search of
    // root therefore sees six entries, counting "." and "..".
    void SetUp() override {
        fs::create_directories(root_ / "sub");
        fs::create_directories(root_ / "empty");
        // Each ofstream is a temporary that closes at the end of its statement, so the file and
        // its bytes are on disk before the test body runs.
        std::ofstream(root_ / "a.mp3") << "a";
        std::ofstream(root_ / "b.txt") << "bb";
        std::ofstream(root_ / "sub" / "c.mp3") << "c";
    }

    // Members initialize in declaration order, so scratch_ must stay above root_ and base_, which
    // read from it.
    ScratchDir scratch_;
    const fs::path root_ = scratch_.Path();
    // Because base_ already ends in a separator, patterns are built by plain concatenation, e.g.
    // base_ + "*".
    const std::string base_ = root_.u8string() + LUMO_PATH_SEPARATOR_TEXT;  // with a separator
};

TEST_F(PlatformDirs, ListsEveryEntryWithBothForms) {
    // Runs the same checks through the narrow form first, then the wide form.
    for (bool wide : {false, true}) {
        std::vector<Listed> entries;
        DWORD error = 0;
        ASSERT_TRUE((wide ? ListWide : ListNarrow)(base_ + "*", &entries, &error)) << error;
        // A complete listing ends with ERROR_NO_MORE_FILES rather than some other failure.
        EXPECT_EQ(error, ERROR_NO_MORE_FILES);
        std::map<std::string, DWORD> map = AsMap(entries);
        EXPECT_EQ(map.size(), entries.size());  // each entry once
        // The six entries are ".", "..", "sub", "empty", "a.mp3" and "b.txt". c.mp3 lies one level
        // down, and the search does not recurse.
        ASSERT_EQ(map.size(), 6u) << wide;
        for (const char *name : {".", "..", "sub", "empty"}) {
            EXPECT_NE(map[name] & FILE_ATTRIBUTE_DIRECTORY, 0u) << name;
        }
        for (const char *name : {"a.mp3", "b.txt"}) {
            ASSERT_EQ(map.count(name), 1u) << name;
            EXPECT_EQ(map[name] & FILE_ATTRIBUTE_DIRECTORY, 0u) << name;
        }
        entries.clear();
        ASSERT_TRUE((wide ? ListWide : ListNarrow)(base_ + "empty" LUMO_PATH_SEPARATOR_TEXT "*",
                                                   &entries, &error));
        // Even an empty directory opens a search, because "." and ".." always match "*".
        EXPECT_EQ(AsMap(entries).size(), 2u);  // "." and ".." only
    }
}

TEST_F(PlatformDirs, SearchEndsAndClosesCleanly) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((base_ + "sub" LUMO_PATH_SEPARATOR_TEXT "*").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // The count starts at 1 for the entry FindFirstFileA already delivered. sub holds ".", ".."
    // and "c.mp3", which gives 3.
    int count = 1;
    while (FindNextFileA(search, &data)) ++count;
    EXPECT_EQ(count, 3);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    // The end is sticky.
    SetLastError(0);
    EXPECT_EQ(FindNextFileA(search, &data), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_NE(FindClose(search), FALSE);
}

// Each pattern must fail to open a search in both forms, and any code in its list passes. With one
// missing level the layer may blame the file or the path; with two missing levels only
// ERROR_PATH_NOT_FOUND is accepted.
TEST_F(PlatformDirs, PatternsThatFindNothing) {
    struct Case {
        std::string pattern;
        std::vector<DWORD> errors;  // any of these is right
    } cases[] = {
        {base_ + "missing" LUMO_PATH_SEPARATOR_TEXT "*", {ERROR_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND}},
        {base_ + "missing" LUMO_PATH_SEPARATOR_TEXT "x" LUMO_PATH_SEPARATOR_TEXT "*",
         {ERROR_PATH_NOT_FOUND}},
        {base_ + "nothere.mp3", {ERROR_FILE_NOT_FOUND}},
        {base_ + "*.flac", {ERROR_FILE_NOT_FOUND}},
        // A file is no directory to list.
        {base_ + "a.mp3" LUMO_PATH_SEPARATOR_TEXT "*",
         {ERROR_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_DIRECTORY, ERROR_INVALID_NAME}},
    };
    for (const Case &c : cases) {
        for (bool wide : {false, true}) {
            std::vector<Listed> entries;
            DWORD error = 0;
            EXPECT_FALSE((wide ? ListWide : ListNarrow)(c.pattern, &entries, &error))
                << c.pattern;
            bool expected = std::find(c.errors.begin(), c.errors.end(), error) != c.errors.end();
            EXPECT_TRUE(expected) << c.pattern << " gave error " << error;
        }
    }
}

// Names are compared as ordered vectors, so each pattern must yield exactly the listed entries.
// For example, "?.txt" matches b.txt's single-character stem, and "*.mp3" at root finds only
// a.mp3.
TEST_F(PlatformDirs, PatternsThatNameEntries) {
    struct Case {
        std::string pattern;
        std::vector<std::string> names;
    } cases[] = {
        {base_ + "a.mp3", {"a.mp3"}},
        {base_ + "sub", {"sub"}},
        {base_ + "*.mp3", {"a.mp3"}},
        {base_ + "?.txt", {"b.txt"}},
        {base_ + "sub" LUMO_PATH_SEPARATOR_TEXT "*.mp3", {"c.mp3"}},
    };
    for (const Case &c : cases) {
        for (bool wide : {false, true}) {
            std::vector<Listed> entries;
            DWORD error = 0;
            ASSERT_TRUE((wide ? ListWide : ListNarrow)(c.pattern, &entries, &error)) << c.pattern;
            std::vector<std::string> names;
            for (const Listed &entry : entries) names.push_back(entry.name);
            EXPECT_EQ(names, c.names) << c.pattern;
        }
    }
    std::vector<Listed> entries;
    DWORD error = 0;
    // A pattern naming a directory without a wildcard returns that directory's own entry, not its
    // contents, and the entry must carry the directory bit.
    ASSERT_TRUE(ListNarrow(base_ + "sub", &entries, &error));
    EXPECT_NE(entries[0].attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(PlatformDirs, WideSearchDeliversUnicodeNames) {
    // Mixes UTF-8 sequences of two, three and four bytes. The four-byte one becomes a surrogate
    // pair in UTF-16, so the wide round trip must rebuild it.
    std::string name = "M\xC3\xBCller \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5.mp3";
    std::ofstream(fs::u8path(base_ + name)) << "x";
    std::vector<Listed> entries;
    DWORD error = 0;
    ASSERT_TRUE(ListWide(base_ + "*", &entries, &error));
    EXPECT_EQ(AsMap(entries).count(name), 1u);
    // A wide pattern that names the entry finds it.
    entries.clear();
    ASSERT_TRUE(ListWide(base_ + name, &entries, &error));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, name);
    // On Windows the narrow form passes through the active code page, which need not hold these
    // characters, so the byte-for-byte check runs only elsewhere.
    if (!kWindowsBuild) {
        // The narrow form hands the bytes over as they are (UTF-8 here).
        entries.clear();
        ASSERT_TRUE(ListNarrow(base_ + "*", &entries, &error));
        EXPECT_EQ(AsMap(entries).count(name), 1u);
    }
}

// Both forms create a directory once. A second attempt, or a name already taken by a file, fails
// with ERROR_ALREADY_EXISTS. A missing parent fails with ERROR_PATH_NOT_FOUND instead of being
// created along the way.
TEST_F(PlatformDirs, CreateDirectory) {
    std::string plain = base_ + "made";
    std::string accented = base_ + "\xC3\xA9t\xC3\xA9";
    EXPECT_NE(CreateDirectoryA(plain.c_str(), nullptr), FALSE);
    EXPECT_TRUE(fs::is_directory(fs::u8path(plain)));
    std::u16string wide = WideFromUtf8(accented);
    EXPECT_NE(CreateDirectoryW((const WCHAR *)wide.c_str(), nullptr), FALSE);
    EXPECT_TRUE(fs::is_directory(fs::u8path(accented)));

    // Clearing the code before each failing call keeps a stale value from satisfying the check.
    SetLastError(0);
    EXPECT_EQ(CreateDirectoryA(plain.c_str(), nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    SetLastError(0);
    EXPECT_EQ(CreateDirectoryW((const WCHAR *)wide.c_str(), nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // An existing file stands in the way too.
    SetLastError(0);
    EXPECT_EQ(CreateDirectoryA((base_ + "a.mp3").c_str(), nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    SetLastError(0);
    std::string orphan = base_ + "missing" LUMO_PATH_SEPARATOR_TEXT "child";
    EXPECT_EQ(CreateDirectoryA(orphan.c_str(), nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// The Latin-1 byte 0xE9 is not valid UTF-8. The wide listing carries it as the lone surrogate
// 0xDC00 + 0xE9 = U+DCE9, as checked below.
TEST_F(PlatformDirs, NonUtf8NamesSurviveTheWideSearch) {
    if (kWindowsBuild) GTEST_SKIP() << "file names are UTF-16 on Windows";
    std::string name = "chanson caf\xE9.mp3";  // Latin-1, as old music libraries have them
    std::ofstream(base_ + name) << "x";
    WIN32_FIND_DATAW data;
    std::u16string pattern = WideFromUtf8(base_ + "*.mp3");
    HANDLE search = FindFirstFileW((const WCHAR *)pattern.c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::u16string found;
    do {
        std::u16string listed = (const char16_t *)data.cFileName;
        // Keeps only the name that starts with "chanson". The other .mp3 files in root are
        // skipped.
        if (listed.find(u"chanson") == 0) found = listed;
    } while (FindNextFileW(search, &data));
    FindClose(search);
    EXPECT_EQ(found, u"chanson caf\xDCE9.mp3");

    // The listed wide name leads back to the same file.
    std::u16string full = WideFromUtf8(base_) + found;
    struct _stat64 record = {};
    EXPECT_EQ(_wstat64((const WCHAR *)full.c_str(), &record), 0);
    std::vector<Listed> entries;
    DWORD error = 0;
    ASSERT_TRUE(ListNarrow(base_ + name, &entries, &error));
    EXPECT_EQ(entries[0].name, name);
}

// The link to "gone" dangles, since nothing creates that target. The checks use equality, not
// masks, so no other attribute bits may be set: a link gets REPARSE_POINT, adds DIRECTORY only
// when it points to a directory, and a plain file reports just NORMAL.
TEST_F(PlatformDirs, SymbolicLinksAreReparsePoints) {
    if (kWindowsBuild) GTEST_SKIP() << "symbolic links are a POSIX case here";
    fs::create_directory_symlink(root_ / "sub", root_ / "to_sub");
    fs::create_symlink(root_ / "a.mp3", root_ / "to_a.mp3");
    fs::create_symlink(root_ / "gone", root_ / "dangling");
    std::vector<Listed> entries;
    DWORD error = 0;
    ASSERT_TRUE(ListNarrow(base_ + "*", &entries, &error));
    std::map<std::string, DWORD> map = AsMap(entries);
    EXPECT_EQ(map["to_sub"], FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(map["to_a.mp3"], FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(map["dangling"], FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(map["sub"], FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(map["a.mp3"], FILE_ATTRIBUTE_NORMAL);
}

TEST_F(PlatformDirs, ListingOrderIsStable) {
    if (kWindowsBuild) GTEST_SKIP() << "the order is the file system's on Windows";
    for (const char *name : {"Zed.mp3", "alpha.mp3", "beta", "_x"}) {
        std::ofstream(root_ / name) << "x";
    }
    std::vector<Listed> entries;
    DWORD error = 0;
    ASSERT_TRUE(ListNarrow(base_ + "*", &entries, &error));
    std::vector<std::string> names;
    for (const Listed &entry : entries) names.push_back(entry.name);
    // The order is bytewise ascending. 'Z' (0x5A) sorts before '_' (0x5F), and both sort before
    // lowercase letters. "a.mp3" precedes "alpha.mp3" and "b.txt" precedes "beta" because '.'
    // sorts below letters.
    std::vector<std::string> expected = {".",    "..",    "Zed.mp3", "_x",   "a.mp3",
                                         "alpha.mp3", "b.txt", "beta",    "empty", "sub"};
    EXPECT_EQ(names, expected);
}

// Needs no fixture. FindNextFileA rejects INVALID_HANDLE_VALUE with ERROR_INVALID_HANDLE, and
// FindClose fails on it as well.
TEST(PlatformDirsHandles, InvalidHandlesAreRefused) {
    WIN32_FIND_DATAA data;
    SetLastError(0);
    EXPECT_EQ(FindNextFileA(INVALID_HANDLE_VALUE, &data), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FindClose(INVALID_HANDLE_VALUE), FALSE);
}

}  // namespace
