// Code-page conversion, _stricmp, the 32-bit stat record and critical sections: the same
// expectations hold for our POSIX layer and for the real kernel32/CRT under Wine, except the
// surrogate escape for non-UTF-8 bytes, which only the POSIX layer has.
#include <gtest/gtest.h>

#include "tests/scratch_dir.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/platform_test_util.h"

namespace fs = std::filesystem;

namespace {

// Converts with MultiByteToWideChar; returns false with the error on failure.
bool ToWide(const std::string &bytes, DWORD flags, std::u16string *out, DWORD *error) {
    int units = MultiByteToWideChar(CP_UTF8, flags, bytes.data(), (int)bytes.size(), nullptr, 0);
    if (units == 0) {
        *error = GetLastError();
        return false;
    }
    std::vector<WCHAR> wide((size_t)units);
    if (MultiByteToWideChar(CP_UTF8, flags, bytes.data(), (int)bytes.size(), wide.data(),
                            units) != units) {
        *error = GetLastError();
        return false;
    }
    out->assign(wide.begin(), wide.end());
    return true;
}

std::string ToUtf8(const std::u16string &text) {
    const WCHAR *wide = (const WCHAR *)text.data();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, (int)text.size(), nullptr, 0, nullptr,
                                    nullptr);
    std::string out((size_t)bytes, '\0');
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, (int)text.size(), &out[0], bytes, nullptr,
                                  nullptr),
              bytes);
    return out;
}

TEST(CodePage, ValidUtf8BothWays) {
    struct Case {
        const char *utf8;
        std::u16string utf16;
    } cases[] = {
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        // Either side of the surrogates: ordinary characters, not escapes or replacements.
        {"\xED\x9F\xBF", u"\uD7FF"},
        {"\xEE\x80\x80", u"\uE000"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"M\xC3\xBCller/\xE6\x97\xA5\xE6\x9C\xAC.mp3", u"M\u00FCller/\u65E5\u672C.mp3"},
    };
    for (const Case &c : cases) {
        for (DWORD flags : {(DWORD)0, (DWORD)MB_ERR_INVALID_CHARS}) {
            std::u16string wide;
            DWORD error = 0;
            ASSERT_TRUE(ToWide(c.utf8, flags, &wide, &error)) << c.utf8 << " error " << error;
            EXPECT_EQ(wide, c.utf16) << c.utf8;
        }
        EXPECT_EQ(ToUtf8(c.utf16), c.utf8);
    }
}

TEST(CodePage, TerminatedInputCountsTheTerminatorAndSmallOutputFails) {
    const char *text = "h\xC3\xA9llo";  // 5 characters, 6 bytes
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 6);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "plain", -1, nullptr, 0), 6);
    WCHAR wide[8];
    for (WCHAR &unit : wide) unit = 0x7777;
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, 8), 6);
    EXPECT_EQ(wide[1], 0x00E9);
    EXPECT_EQ(wide[5], 0);
    EXPECT_EQ(wide[6], 0x7777);

    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 5), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr), 7);
    char narrow[7];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, 6, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, 7, nullptr, nullptr), 7);
    EXPECT_STREQ(narrow, text);
}

TEST(CodePage, StrictConversionRefusesInvalidUtf8) {
    const char *invalid[] = {
        "\x80",             // stray continuation byte
        "a\xC3",            // cut short
        "\xE2\x82",         // cut short
        "\xC0\x80",         // overlong NUL
        "\xC1\xBF",         // overlong
        "\xE0\x80\x80",     // overlong three-byte form
        "\xF0\x8F\xBF\xBF", // overlong four-byte form
        "\xED\xA0\x80",     // encoded high surrogate
        "\xED\xBF\xBF",     // encoded low surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xF5\x80\x80\x80",
        "\xFF",
        "\xC3\xA9\x80",     // valid, then a stray byte
        "caf\xE9",          // Latin-1
    };
    for (const char *text : invalid) {
        std::u16string wide;
        DWORD error = 0;
        EXPECT_FALSE(ToWide(text, MB_ERR_INVALID_CHARS, &wide, &error)) << text;
        EXPECT_EQ(error, ERROR_NO_UNICODE_TRANSLATION) << text;
    }
}

TEST(CodePage, SurrogateEscapeKeepsNonUtf8Bytes) {
    if (kWindowsBuild) GTEST_SKIP() << "the surrogate escape belongs to the POSIX layer";
    struct Case {
        std::string bytes;
        std::u16string wide;
    } cases[] = {
        {"caf\xE9.mp3", u"caf\xDCE9.mp3"},
        {"\xE2\x82", u"\xDCE2\xDC82"},
        {"\xC0\x80", u"\xDCC0\xDC80"},
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"\xFF\xC3\xA9", u"\xDCFF\u00E9"},
        {"\xF4\x90\x80\x80x", u"\xDCF4\xDC90\xDC80\xDC80x"},
    };
    for (const Case &c : cases) {
        std::u16string wide;
        DWORD error = 0;
        ASSERT_TRUE(ToWide(c.bytes, 0, &wide, &error)) << c.bytes;
        EXPECT_EQ(wide, c.wide) << c.bytes;
        EXPECT_EQ(ToUtf8(wide), c.bytes);
    }
    // Every byte value survives the round trip.
    std::string all;
    for (int b = 1; b < 256; ++b) all += (char)b;
    std::u16string wide;
    DWORD error = 0;
    ASSERT_TRUE(ToWide(all, 0, &wide, &error));
    EXPECT_EQ(ToUtf8(wide), all);
}

TEST(CodePage, LoneSurrogatesBecomeReplacementCharacter) {
    // A surrogate outside the escape range has no byte to stand for.
    std::u16string wide = u"a";
    wide += (char16_t)0xD800;
    wide += u"b";
    wide += (char16_t)0xDFFF;
    EXPECT_EQ(ToUtf8(wide), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    std::u16string pair = u"\U0001F600";
    EXPECT_EQ(ToUtf8(pair), "\xF0\x9F\x98\x80");
}

TEST(Crt, StricmpFoldsAsciiOnly) {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"abc", "ABC", 0},
        {"Track.MP3", "track.mp3", 0},
        {"", "", 0},
        {"a", "b", -1},
        {"B", "a", 1},
        {"ab", "abc", -1},
        {"abc", "AB", 1},
        // Letters fold to lower case: '[' (0x5B) sorts before 'a' but after 'A'.
        {"[", "A", -1},
        {"_", "a", -1},
        // Non-ASCII letters do not fold.
        {"\xC4", "\xE4", -1},
    };
    for (const Case &c : cases) {
        int result = _stricmp(c.a, c.b);
        int sign = result < 0 ? -1 : result > 0 ? 1 : 0;
        EXPECT_EQ(sign, c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
    // Bytes compare unsigned, as in the Windows run time (Wine's compares them signed).
    if (!kWindowsBuild) {
        EXPECT_GT(_stricmp("\x80", "a"), 0);
    }
}

class CrtStat : public ::testing::Test {
protected:
    std::string Utf8(const fs::path &path) { return path.u8string(); }
    std::u16string Wide(const fs::path &path) { return path.u16string(); }

    ScratchDir scratch_;
    const fs::path dir_ = scratch_.Path();
};

TEST_F(CrtStat, DescribesFileSizeAndTime) {
    fs::path file = dir_ / "f.bin";
    std::ofstream(file, std::ios::binary) << "0123456789";
    time_t now = time(nullptr);
    struct _stat64 record = {};
    ASSERT_EQ(_stat64(Utf8(file).c_str(), &record), 0);
    EXPECT_EQ(record.st_size, 10);
    EXPECT_LE(std::llabs(record.st_mtime - (int64_t)now), 60);
    EXPECT_NE(record.st_mode & S_IFREG, 0);

    struct _stat64 wideRecord = {};
    ASSERT_EQ(_wstat64((const WCHAR *)Wide(file).c_str(), &wideRecord), 0);
    EXPECT_EQ(wideRecord.st_size, 10);
    EXPECT_EQ(wideRecord.st_mtime, record.st_mtime);

    struct _stat64 dirRecord = {};
    ASSERT_EQ(_stat64(Utf8(dir_).c_str(), &dirRecord), 0);
    EXPECT_NE(dirRecord.st_mode & S_IFDIR, 0);

    EXPECT_EQ(_stat64(Utf8(dir_ / "missing").c_str(), &record), -1);
    EXPECT_EQ(_wstat64((const WCHAR *)Wide(dir_ / "missing").c_str(), &record), -1);
}

TEST_F(CrtStat, WideStatFindsNonAsciiName) {
    fs::path file = dir_ / fs::u8path("M\xC3\xBCller \xE6\x97\xA5.mp3");
    std::ofstream(file, std::ios::binary) << "abc";
    struct _stat64 record = {};
    ASSERT_EQ(_wstat64((const WCHAR *)Wide(file).c_str(), &record), 0);
    EXPECT_EQ(record.st_size, 3);
}

// Sizes past 2 GiB and past 4 GiB come out whole, on both backends: the refusal of such files
// (StatUtf8) rests on it. Sparse files: no disk space is used.
TEST_F(CrtStat, ReportsSizesPastTwoAndFourGibibytes) {
    for (uint64_t size : {0x7FFFFFFFull, 0x80000000ull + 100, 0x100000000ull + 100}) {
        fs::path file = dir_ / ("f" + std::to_string(size) + ".bin");
        std::ofstream(file, std::ios::binary).put('x');
        std::error_code error;
        fs::resize_file(file, size, error);
        if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
        struct _stat64 record = {};
        ASSERT_EQ(_stat64(Utf8(file).c_str(), &record), 0) << size;
        EXPECT_EQ((uint64_t)record.st_size, size);
        struct _stat64 wideRecord = {};
        ASSERT_EQ(_wstat64((const WCHAR *)Wide(file).c_str(), &wideRecord), 0) << size;
        EXPECT_EQ((uint64_t)wideRecord.st_size, size);
    }
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);  // the owner may enter again
    LeaveCriticalSection(&section);

    std::atomic<bool> entered{false};
    std::thread other([&] {
        EnterCriticalSection(&section);
        entered = true;
        LeaveCriticalSection(&section);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());  // still held once by this thread
    LeaveCriticalSection(&section);
    other.join();
    EXPECT_TRUE(entered.load());

    // Unsynchronised increments would lose updates; under the section none are lost.
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&section);
                long value = counter;
                counter = value + 1;
                LeaveCriticalSection(&section);
            }
        });
    }
    for (std::thread &worker : workers) worker.join();
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&section);
}

}  // namespace
