// The console module both commands print through: names with control bytes made visible, JSON
// lines, and the text buffer's bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/console_output.h"
#include "console/json_line.h"
#include "console/shown_name.h"

namespace {

TEST(ConsoleOutput, ShownNameEscapesOnlyControlBytes) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"", ""},
        {"song.mp3", "song.mp3"},
        {"line\nbreak.mp3", "line\\x0Abreak.mp3"},
        {"\x1b[31mred.mp3", "\\x1B[31mred.mp3"},
        {"tab\tcr\r.mp3", "tab\\x09cr\\x0D.mp3"},
        {std::string("\x01\x1f\x20\x7e\x7f", 5), "\\x01\\x1F ~\\x7F"},
        {"M\xC3\xBAsica", "M\xC3\xBAsica"},            // UTF-8 as it is
        {"M\xFAsica \x80\xFF", "M\xFAsica \x80\xFF"},  // Latin-1 and stray bytes as they are
        {"back\\slash 'quote'", "back\\slash 'quote'"},
    };
    for (const Case &c : cases) {
        const ShownName shown(c.name.c_str());
        EXPECT_EQ(std::string(shown.Text()), c.shown) << c.name;
    }
    const char plain[] = "plain.mp3";
    EXPECT_EQ(ShownName(plain).Text(), plain);  // no copy for the common case
}

TEST(ConsoleOutput, Utf8SequenceLengthAcceptsOnlyWellFormedUtf8) {
    struct Case {
        const char *bytes;
        int32_t length;
    };
    const Case cases[] = {
        {"a", 1},
        {"\xC3\xBA", 2},          {"\xC2\x80", 2},         {"\xC1\xBF", 0},  // overlong
        {"\xC3(", 0},             {"\xE2\x82\xAC", 3},     {"\xE0\x9F\xBF", 0},  // overlong
        {"\xED\xA0\x80", 0},                                                 // surrogate
        {"\xED\x9F\xBF", 3},      {"\xF0\x9F\x8E\xB5", 4}, {"\xF0\x8F\xBF\xBF", 0},
        {"\xF4\x90\x80\x80", 0},                                             // above U+10FFFF
        {"\xF4\x8F\xBF\xBF", 4},  {"\xF5\x80\x80\x80", 0}, {"\x80", 0},
        {"\xE2\x82", 0},  // cut short by the end of the text
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Utf8SequenceLength((const unsigned char *)c.bytes), c.length)
            << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(ConsoleOutput, JsonLineEscapesAndKeepsBytesThatAreNotUtf8) {
    JsonLine line;
    line.Text("file", "a\"b\\c\n\x1b\x7f/M\xC3\xBAsica");
    line.Text("latin", "M\xFAsica");
    line.Signed("delay", -576);
    line.Unsigned("big", 18446744073709551615ull);
    line.Real("seconds", 1.5);
    line.Bool("ok", false);
    line.Null("none");
    line.OpenArray("plans");
    line.OpenObject(nullptr);
    line.Unsigned("sample", 0);
    line.CloseObject();
    line.OpenObject(nullptr);
    line.CloseObject();
    line.CloseArray();
    line.OpenObject("summary");
    line.Signed("files", 2);
    line.CloseObject();
    EXPECT_EQ(std::string(line.Built()),
              "{\"file\":\"a\\\"b\\\\c\\u000a\\u001b\\u007f/M\xC3\xBAsica\","
              "\"latin\":\"M\xEF\xBF\xBDsica\",\"latin_base64\":\"TfpzaWNh\","
              "\"delay\":-576,\"big\":18446744073709551615,\"seconds\":1.500000,\"ok\":false,"
              "\"none\":null,\"plans\":[{\"sample\":0},{}],\"summary\":{\"files\":2}");
    // Base64's padding, for each length modulo 3.
    for (const auto &c : {std::pair<const char *, const char *>{"\xFF", "/w=="},
                          {"\xFF" "a", "/2E="},
                          {"\xFF" "ab", "/2Fi"}}) {
        JsonLine bytes;
        bytes.Text("n", c.first);
        EXPECT_NE(std::string(bytes.Built()).find(std::string("\"n_base64\":\"") + c.second + "\""),
                  std::string::npos)
            << bytes.Built();
    }
}

// printf-style text is formatted on the stack up to 1,023 bytes and on the heap above; joined
// text is put together on the stack up to 1,024 bytes: each length around those bounds comes out
// whole.
TEST(ConsoleOutput, TextAroundTheStackBufferBoundComesOutWhole) {
    for (const size_t length : {1022u, 1023u, 1024u, 1025u, 5000u}) {
        std::string text(length - 1, 'x');
        text += 'E';  // the last byte, which a bound off by one would lose
        testing::internal::CaptureStdout();
        OutPrint("%s", text.c_str());
        OutFlush();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), text) << length;

        const std::string head = "S" + text.substr(1, length / 2 - 1), tail = text.substr(length / 2);
        const char *const parts[] = {head.c_str(), "", tail.c_str()};
        testing::internal::CaptureStdout();
        OutJoin(parts, 3);
        OutFlush();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), head + tail) << "joined " << length;
    }
}

}  // namespace
