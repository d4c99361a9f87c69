#include "fileio/path_utf8.h"

#include <gtest/gtest.h>

#include "tests/scratch_dir.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fileio/file_reader.h"
#include "fileio/file_writer.h"
#include "fileio/path_separator.h"
#include "tests/platform_test_util.h"

namespace fs = std::filesystem;

namespace {

std::u16string U16(const WCHAR *text) { return std::u16string((const char16_t *)text); }

TEST(PathUtf8, NeedsWidePath) {
    struct Case {
        std::string path;
        bool wide;
    } cases[] = {
        {"", false},
        {"music/track.mp3", false},
        {std::string(255, 'a'), false},
        {std::string(256, 'a'), true},
        {std::string(300, 'a'), true},
        {"caf\xC3\xA9.mp3", true},
        {"\xE6\x97\xA5", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF0\x9F\x98", true},  // a four-byte lead's fourth byte is not examined
        {"\xC0\x80", false},     // 0xC0 never leads
        {"\xC3" "a", false},     // lead without its continuation
        {"\xE6\x97", false},
        {"\xC3", false},
        {"caf\xE9.mp3", false},  // Latin-1
        {std::string(254, 'a') + "\xC3", false},
    };
    EXPECT_FALSE(NeedsWidePath(nullptr));
    for (const Case &c : cases) {
        EXPECT_EQ(NeedsWidePath(c.path.c_str()), c.wide) << c.path.size() << ": " << c.path;
    }
    // A directory to create is long 8 units earlier.
    EXPECT_FALSE(NeedsWidePath(std::string(247, 'a').c_str(), kLongDirectoryPathThreshold));
    EXPECT_TRUE(NeedsWidePath(std::string(248, 'a').c_str(), kLongDirectoryPathThreshold));
}

TEST(PathUtf8, ClassifyUtf8) {
    struct Case {
        const char *text;
        int32_t result;
    } cases[] = {
        {"", 0},
        {"plain ascii/path.mp3", 0},
        {"\xC3\xA9", 1},
        {"a\xE2\x82\xAC" "b", 1},
        {"\xF0\x9F\x98\x80", 1},
        {"\xED\xA0\x80", 1},          // encoded surrogate: accepted here
        {"\xF4\x90\x80\x80", 1},      // above U+10FFFF: accepted here
        {"\xF7\xBF\xBF\xBF", 1},
        {"\xE0\x80\x80", -1},         // overlong
        {"\xF0\x8F\xBF\xBF", -1},     // overlong
        {"\xC0\x80", -1},
        {"\xC1\xBF", -1},
        {"\x80", -1},
        {"\xF8\x88\x80\x80\x80", -1},
        {"\xFF", -1},
        {"\xE2\x82", -1},             // cut short by the terminator
        {"\xF0\x9F\x98", -1},
        {"\xC3\xA9\x80", -1},         // a stray continuation byte after a valid sequence
        {"\xC3" "a", -1},
        {"caf\xE9", -1},
    };
    EXPECT_EQ(ClassifyUtf8(nullptr), 0);
    for (const Case &c : cases) EXPECT_EQ(ClassifyUtf8(c.text), c.result) << c.text;
}

// A path in a buffer with the spare units AddLongPathPrefix needs.
std::u16string Prefixed(const std::u16string &path, int longFrom = kLongPathThreshold) {
    std::u16string buffer = path;
    buffer.push_back(u'\0');
    buffer.append(8, u'#');
    AddLongPathPrefix((WCHAR *)&buffer[0], longFrom);
    return U16((const WCHAR *)buffer.c_str());
}

TEST(PathUtf8, AddLongPathPrefix) {
    std::u16string tail255(253, u'x');
    for (size_t i = 10; i < tail255.size(); i += 40) tail255[i] = u'/';
    std::u16string drive255 = u"C:" + tail255;
    ASSERT_EQ(drive255.size(), 255u);
    EXPECT_EQ(Prefixed(drive255), drive255);  // short paths keep their forward slashes

    std::u16string drive256 = drive255 + u"y";
    std::u16string expected = u"\\\\?\\" + drive256;
    for (char16_t &unit : expected) {
        if (unit == u'/') unit = u'\\';
    }
    EXPECT_EQ(Prefixed(drive256), expected);

    // Directories to create are long from 248 units.
    std::u16string drive247 = u"C:\\" + std::u16string(244, u'd');
    EXPECT_EQ(Prefixed(drive247, kLongDirectoryPathThreshold), drive247);
    EXPECT_EQ(Prefixed(drive247 + u"d", kLongDirectoryPathThreshold), u"\\\\?\\" + drive247 + u"d");

    std::u16string unc = u"\\\\server/share/" + std::u16string(250, u'z');
    EXPECT_EQ(Prefixed(unc), u"\\\\?\\UNC\\server\\share\\" + std::u16string(250, u'z'));

    std::u16string relative = u"music/" + std::u16string(260, u'r');
    EXPECT_EQ(Prefixed(relative), relative);
    std::u16string rooted = u"\\music/" + std::u16string(260, u'r');
    EXPECT_EQ(Prefixed(rooted), rooted);

    std::u16string empty;
    EXPECT_EQ(Prefixed(empty), empty);
    AddLongPathPrefix(nullptr);
}

TEST(PathUtf8, WidenConvertsAndPrefixesOnlyOnWindows) {
    WidePath wide;
    ASSERT_NE(wide.Widen("M\xC3\xBCller/\xE6\x97\xA5.mp3"), nullptr);
    std::u16string relative = U16(wide.Get());
    if (kWindowsBuild) {
        // Made absolute: the current directory in front, separators made backslashes.
        const std::u16string tail = u"\\M\u00FCller\\\u65E5.mp3";
        ASSERT_GT(relative.size(), tail.size());
        EXPECT_EQ(relative[1], u':');
        EXPECT_EQ(relative.substr(relative.size() - tail.size()), tail);
    } else {
        EXPECT_EQ(relative, u"M\u00FCller/\u65E5.mp3");
    }
    EXPECT_EQ(wide.Widen("caf\xE9.mp3"), nullptr);
    EXPECT_EQ(wide.Get(), nullptr);
    EXPECT_EQ(wide.Widen(nullptr), nullptr);

    // Around the switch from the local area to a heap block, and far beyond it.
    for (size_t length : {255u, 256u, 998u, 999u, 1000u, 1001u, 1013u, 1014u, 5000u}) {
        std::string path = "C:/" + std::string(length - 3, 'a');
        ASSERT_EQ(path.size(), length);
        ASSERT_NE(wide.Widen(path.c_str()), nullptr) << length;
        std::u16string widened = U16(wide.Get());
        std::u16string plain(path.begin(), path.end());
        if (kWindowsBuild) plain[2] = u'\\';
        if (kWindowsBuild && length >= 256) {
            EXPECT_EQ(widened, u"\\\\?\\" + plain) << length;
        } else {
            EXPECT_EQ(widened, plain) << length;
        }
    }
    // A long path of multi-byte characters needs fewer units than bytes.
    std::string longUtf8 = "C:/";
    for (int i = 0; i < 700; ++i) longUtf8 += "\xE6\x97\xA5";
    ASSERT_NE(wide.Widen(longUtf8.c_str()), nullptr);
    EXPECT_EQ(U16(wide.Get()).size(), kWindowsBuild ? 707u : 703u);
}

// The extended-length prefix turns the system's own normalisation off, so a long path is
// normalised before it gets the prefix; a path that already has the prefix keeps its form.
TEST(PathUtf8, WidenNormalisesBeforeThePrefixOnWindows) {
    if (!kWindowsBuild) GTEST_SKIP() << "paths are passed on as they are on POSIX";
    const std::string deep = std::string(130, 'a') + "\\" + std::string(130, 'b');
    const std::u16string normal =
        u"C:\\music\\" + std::u16string(130, u'a') + u"\\" + std::u16string(130, u'b');
    struct Case {
        std::string path;
        std::u16string widened;
    } cases[] = {
        {"C:\\music\\..\\music\\" + deep, u"\\\\?\\" + normal},
        {"C:\\music\\.\\" + deep, u"\\\\?\\" + normal},
        {"C:/music//" + std::string(130, 'a') + "/" + std::string(130, 'b'), u"\\\\?\\" + normal},
        {"C:\\music\\x\\..\\" + std::string(10, 'a'), u"C:\\music\\" + std::u16string(10, u'a')},
        {"\\\\?\\C:\\music\\" + deep, u"\\\\?\\" + normal},
    };
    WidePath wide;
    for (const Case &c : cases) {
        ASSERT_NE(wide.Widen(c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(U16(wide.Get()), c.widened) << c.path;
    }
}

class PathUtf8Files : public ::testing::Test {
protected:
    ScratchDir scratch_;
    // The scratch directory as UTF-8 with a trailing separator.
    const std::string base_ = scratch_.Path().u8string() + LUMO_PATH_SEPARATOR_TEXT;
};

TEST_F(PathUtf8Files, MakeDirectoryByEitherForm) {
    std::string ascii = base_ + "peaks";
    std::string accented = base_ + "\xC3\xA9t\xC3\xA9";
    for (const std::string &path : {ascii, accented}) {
        EXPECT_NE(MakeDirectoryUtf8(path.c_str(), nullptr), FALSE) << path;
        EXPECT_TRUE(fs::is_directory(fs::u8path(path))) << path;
        // An existing directory is a refusal, whichever form was taken.
        EXPECT_EQ(MakeDirectoryUtf8(path.c_str(), nullptr), FALSE) << path;
    }
    // Only the last component is created.
    std::string orphan = base_ + "missing" LUMO_PATH_SEPARATOR_TEXT "child";
    EXPECT_EQ(MakeDirectoryUtf8(orphan.c_str(), nullptr), FALSE);
    EXPECT_FALSE(fs::exists(fs::u8path(orphan)));
    EXPECT_EQ(MakeDirectoryUtf8(nullptr, nullptr), FALSE);
}

TEST_F(PathUtf8Files, LongPathsTakeTheWideForm) {
    // Nested directories until the path is well past the 256-byte threshold and MAX_PATH.
    std::string path = base_;
    for (int level = 0; level < 4; ++level) {
        path += std::string(90, (char)('a' + level));
        ASSERT_NE(MakeDirectoryUtf8(path.c_str(), nullptr), FALSE) << path.size();
        path += LUMO_PATH_SEPARATOR_TEXT;
    }
    ASSERT_GT(path.size(), 300u);
    std::string dir = path.substr(0, path.size() - 1);
    EXPECT_EQ(MakeDirectoryUtf8(dir.c_str(), nullptr), FALSE);
    StatRecord record = {};
    EXPECT_EQ(StatUtf8(dir.c_str(), &record), 0);
    EXPECT_NE(record.st_mode & S_IFDIR, 0);
    EXPECT_EQ(StatUtf8((path + "nothing").c_str(), &record), -1);
}

// Windows makes no directory whose path is 248 units or more without the extended-length
// prefix (it keeps room for an 8.3 name inside): such a `peaks` directory was never made.
TEST_F(PathUtf8Files, DirectoriesOf248UnitsAndMoreAreMade) {
    std::string full = base_;
#ifdef _WIN32
    // The system's form of the scratch path, as it counts the units.
    WidePath absolute;
    ASSERT_NE(absolute.Widen(base_.c_str()), nullptr);
    size_t units = 0;
    while (absolute.Get()[units] != 0) ++units;
    const size_t baseUnits = units;
#else
    const size_t baseUnits = base_.size();
#endif
    ASSERT_LT(baseUnits + 2, 247u) << "the scratch directory is too deep for this test";
    for (size_t length : {247u, 248u, 251u, 255u}) {
        const std::string path = full + std::string(length - baseUnits - 2, 'p') + "_" +
                                 std::to_string(length % 10);
        ASSERT_EQ(baseUnits + (path.size() - base_.size()), length);
        EXPECT_NE(MakeDirectoryUtf8(path.c_str(), nullptr), FALSE)
            << length << " units, error " << GetLastError();
        StatRecord record = {};
        EXPECT_EQ(StatUtf8(path.c_str(), &record), 0) << length;
    }
}

TEST_F(PathUtf8Files, StatBothFormsAndMissingFiles) {
    std::string ascii = base_ + "plain.mp3";
    std::string accented = base_ + "M\xC3\xBCller.mp3";
    std::ofstream(fs::u8path(ascii), std::ios::binary) << "12345";
    std::ofstream(fs::u8path(accented), std::ios::binary) << "1234567";
    StatRecord record = {};
    ASSERT_EQ(StatUtf8(ascii.c_str(), &record), 0);
    EXPECT_EQ(record.st_size, 5);
    EXPECT_GT(record.st_mtime, 0);
    ASSERT_EQ(StatUtf8(accented.c_str(), &record), 0);
    EXPECT_EQ(record.st_size, 7);
    EXPECT_EQ(StatUtf8((base_ + "gone.mp3").c_str(), &record), -1);
    EXPECT_EQ(StatUtf8((base_ + "g\xC3\xB6ne.mp3").c_str(), &record), -1);
}

TEST_F(PathUtf8Files, NonUtf8NamesTakeTheNarrowForm) {
    if (kWindowsBuild) GTEST_SKIP() << "file names are UTF-16 on Windows";
    // A Latin-1 name, as old music libraries have them: the bytes reach the system unchanged.
    std::string latin1 = base_ + "caf\xE9";
    ASSERT_NE(MakeDirectoryUtf8(latin1.c_str(), nullptr), FALSE);
    EXPECT_EQ(MakeDirectoryUtf8(latin1.c_str(), nullptr), FALSE);
    std::string file = latin1 + "/chanson\xE9.mp3";
    std::ofstream(file, std::ios::binary) << "abc";
    StatRecord record = {};
    ASSERT_EQ(StatUtf8(file.c_str(), &record), 0);
    EXPECT_EQ(record.st_size, 3);
}

// The record's size is 32 bits: a file of 2 GiB or more is refused, never described with a
// wrapped size (4 GiB + 100 bytes would read as 100). Sparse files: no disk space is used.
TEST_F(PathUtf8Files, StatRefusesFilesOfTwoGibibytes) {
    struct Case {
        uint64_t size;
        int result;
    } cases[] = {
        {0x7FFFFFFFull, 0}, {0x80000000ull, -1}, {0x80000000ull + 100, -1}, {0x100000000ull + 100, -1}};
    for (std::string name : {std::string("big.mp3"), std::string("gr\xC3\xB6\xC3\x9F.mp3")}) {
        std::string path = base_ + name;
        std::ofstream(fs::u8path(path), std::ios::binary).put('x');
        for (const Case &c : cases) {
            std::error_code error;
            fs::resize_file(fs::u8path(path), c.size, error);
            if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
            StatRecord record = {};
            EXPECT_EQ(StatUtf8(path.c_str(), &record), c.result) << name << " " << c.size;
            if (c.result == 0) {
                EXPECT_EQ((uint32_t)record.st_size, c.size);
            }
        }
    }
}

// Every service that takes a path makes the same choice of form, so they all reach the same
// file. On Windows the narrow services read the bytes of "Caf\xC3\xA9.mp3" (UTF-8 for
// "Caf\u00E9.mp3") in the ANSI code page, as "Caf\u00C3\u00A9.mp3": a different name. A file of
// that other name must not be opened, described or identified in place of the missing one.
TEST_F(PathUtf8Files, ReaderWriterAndStatReachTheSameFile) {
    const std::string path = base_ + "Caf\xC3\xA9.mp3";
    std::ofstream(fs::u8path(base_ + "Caf\xC3\x83\xC2\xA9.mp3"), std::ios::binary) << "decoy";
    {
        FileReader reader(path.c_str(), ReadMode::Sync, 8192, 1, kNoMemoryHold);
        EXPECT_FALSE(reader.IsOpen());
    }
    StatRecord record = {};
    EXPECT_EQ(StatUtf8(path.c_str(), &record), -1);
    FileIdentity identity;
    EXPECT_FALSE(FileIdentityUtf8(path.c_str(), &identity));

    // What the writer creates under the path is what the others then find.
    {
        FileWriter writer(path.c_str(), WriteMode::Sync, 0, 0, 0, false, false);
        ASSERT_TRUE(writer.IsOpen());
        EXPECT_EQ(writer.Write("written", 7), 7);
    }
    EXPECT_TRUE(fs::exists(fs::u8path(path)));
    ASSERT_EQ(StatUtf8(path.c_str(), &record), 0);
    EXPECT_EQ(record.st_size, 7);
    FileReader reader(path.c_str(), ReadMode::Sync, 8192, 1, kNoMemoryHold);
    ASSERT_TRUE(reader.IsOpen());
    char text[8] = {};
    EXPECT_EQ(reader.Read(text, 7), 7);
    EXPECT_STREQ(text, "written");
}

TEST(PathSeparator, LastSeparatorWithinTheLength) {
    struct Case {
        const char *text;
        int length, at;
    } cases[] = {
        {"/a", 2, 0},  // the first byte counts too
        {"a/b/c", 5, 3},
        {"a/b/c", 3, 1},  // nothing past the length is looked at
        {"a/", 2, 1},
        {"abc", 3, -1},
        {"", 0, -1},
        {"/", 0, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LastPathSeparator(c.text, c.length), c.at) << c.text << " " << c.length;
    }
}

TEST(PathUtf8, FormatBounded) {
    char buffer[8];
    memset(buffer, 'Q', sizeof buffer);
    // The result says whether the whole text fit: a cut one must not be used as a path.
    EXPECT_FALSE(FormatBounded(buffer, 0, "%s", "abc"));
    EXPECT_EQ(buffer[0], 'Q');  // capacity 0: untouched
    EXPECT_FALSE(FormatBounded(buffer, 1, "%s", "abc"));
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(buffer[1], 'Q');
    EXPECT_TRUE(FormatBounded(buffer, 4, "%s", "abc"));  // exactly capacity - 1 bytes: whole
    EXPECT_STREQ(buffer, "abc");
    EXPECT_FALSE(FormatBounded(buffer, 4, "%s", "abcd"));  // one byte more: cut
    EXPECT_STREQ(buffer, "abc");
    EXPECT_FALSE(FormatBounded(buffer, 4, "%s.%s", "abcd", "lumoindex"));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'Q');
    EXPECT_TRUE(FormatBounded(buffer, sizeof buffer, "%s", ""));
    EXPECT_STREQ(buffer, "");
}

// The index path's join: whole or nothing, the same boundary as FormatBounded's.
TEST(PathUtf8, JoinBounded) {
    struct Case {
        uint64_t capacity;
        bool whole;
        const char *result;
    };
    const Case cases[] = {
        {1, false, ""}, {8, false, ""}, {9, true, "abcd.idx"}, {16, true, "abcd.idx"},
    };
    for (const Case &c : cases) {
        char buffer[16];
        memset(buffer, 'Q', sizeof buffer);
        EXPECT_EQ(JoinBounded(buffer, c.capacity, "abcd", ".idx"), c.whole) << c.capacity;
        EXPECT_STREQ(buffer, c.result) << c.capacity;
    }
    char untouched[4] = {'Q', 'Q', 'Q', 'Q'};
    EXPECT_FALSE(JoinBounded(untouched, 0, "a", "b"));
    EXPECT_EQ(untouched[0], 'Q');
}

TEST(PathUtf8, AppendFormatBounded) {
    char buffer[8];
    memset(buffer, 'Q', sizeof buffer);
    buffer[0] = 0;
    EXPECT_TRUE(AppendFormatBounded(buffer, sizeof buffer, "%s", "ab"));  // on an empty buffer
    EXPECT_STREQ(buffer, "ab");
    EXPECT_TRUE(AppendFormatBounded(buffer, sizeof buffer, "%s", "cdefg"));  // fills it exactly
    EXPECT_STREQ(buffer, "abcdefg");
    buffer[4] = 0;
    EXPECT_FALSE(AppendFormatBounded(buffer, sizeof buffer, "%s/%s", "", "efgh"));
    EXPECT_STREQ(buffer, "abcd/ef");  // the whole text stays within the capacity

    char full[5] = "abcd";  // capacity - 1 bytes: unchanged, still terminated
    EXPECT_FALSE(AppendFormatBounded(full, sizeof full, "%s", "xyz"));
    EXPECT_STREQ(full, "abcd");

    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(AppendFormatBounded(unterminated, sizeof unterminated, "%s", "x"));
    EXPECT_EQ(memcmp(unterminated, "abcd", 4), 0);
    EXPECT_FALSE(AppendFormatBounded(unterminated, 0, "%s", "x"));
    EXPECT_FALSE(AppendFormatBounded(unterminated, -1, "%s", "x"));
    EXPECT_EQ(memcmp(unterminated, "abcd", 4), 0);
}

}  // namespace
