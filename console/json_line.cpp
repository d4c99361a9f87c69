// One JSON object per line (see json_line.h).
#include "console/json_line.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console/console_output.h"

// The lead byte picks the length. C0, C1 and F5 to FF fall through to 0. Each later byte is read
// only after the one before it passed, so a NUL terminator stops the check inside the string.
// Example: C3 A9 gives 2, and E9 followed by NUL gives 0.
int32_t Utf8SequenceLength(const unsigned char *s) {
    const unsigned char b = s[0];
    if (b < 0x80) return 1;
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF) return continuation(s[1]) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        // E0 needs A0.. (no overlong form), ED stops at 9F (no surrogates).
        const unsigned char low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        return s[1] >= low && s[1] <= high && continuation(s[2]) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        // F0 needs 90.. (no overlong form), F4 stops at 8F (nothing above U+10FFFF).
        const unsigned char low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        return s[1] >= low && s[1] <= high && continuation(s[2]) && continuation(s[3]) ? 4 : 0;
    }
    return 0;
}

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

JsonLine::JsonLine() { Put("{"); }

// Bytes go through a NUL-terminated 64-byte piece because Append takes C text. wanted_ counts
// every byte meant for the line, so WriteLine can tell when the text came out shorter.
void JsonLine::PutBytes(const char *bytes, size_t count) {
    char piece[64];
    while (count > 0) {
        const size_t n = count < sizeof piece - 1 ? count : sizeof piece - 1;
        memcpy(piece, bytes, n);
        piece[n] = 0;
        wanted_ += (int64_t)n;
        text_.Append(piece);
        bytes += n;
        count -= n;
    }
}

void JsonLine::Put(const char *text) { PutBytes(text, strlen(text)); }

// Every field but the first of an object or array gets a comma. A null name still sets needComma_,
// so array elements are separated too.
void JsonLine::Name(const char *name) {
    if (needComma_) Put(",");
    needComma_ = true;
    if (name == nullptr) return;
    Put("\"");
    Put(name);
    Put("\":");
}

void JsonLine::PutString(const char *value, bool *validUtf8) {
    *validUtf8 = true;
    Put("\"");
    const unsigned char *p = (const unsigned char *)value;
    while (*p != 0) {
        const unsigned char b = *p;
        if (b == '"' || b == '\\') {
            const char escaped[3] = {'\\', (char)b, 0};
            Put(escaped);
            p += 1;
        } else if (b < 0x20 || b == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", b);
            Put(escaped);
            p += 1;
        } else {
            const int32_t length = Utf8SequenceLength(p);
            if (length == 0) {
                *validUtf8 = false;
                Put(kReplacement);
                p += 1;
            } else {
                PutBytes((const char *)p, (size_t)length);
                p += length;
            }
        }
    }
    Put("\"");
}

void JsonLine::Text(const char *name, const char *value) {
    if (value == nullptr) value = "";
    Name(name);
    bool valid = true;
    PutString(value, &valid);
    // The base64 copy needs a name to add "_base64" to, so an invalid array element keeps only its
    // replaced text. Name(nullptr) here adds just the comma.
    if (valid || name == nullptr) return;
    Name(nullptr);
    Put("\"");
    Put(name);
    Put("_base64\":\"");
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char *bytes = (const unsigned char *)value;
    const size_t length = strlen(value);
    // Three bytes become four characters, and a missing second or third byte gives '='. Example:
    // "ab" makes group 0x616200, split into 24, 22, 8 and padding, giving "YWI=".
    for (size_t i = 0; i < length; i += 3) {
        const uint32_t b0 = bytes[i];
        const uint32_t b1 = i + 1 < length ? bytes[i + 1] : 0;
        const uint32_t b2 = i + 2 < length ? bytes[i + 2] : 0;
        const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
        const char quad[5] = {kAlphabet[(group >> 18) & 63], kAlphabet[(group >> 12) & 63],
                              i + 1 < length ? kAlphabet[(group >> 6) & 63] : '=',
                              i + 2 < length ? kAlphabet[group & 63] : '=', 0};
        Put(quad);
    }
    Put("\"");
}

void JsonLine::Signed(const char *name, int64_t value) {
    Name(name);
    char number[32];
    snprintf(number, sizeof number, "%" PRId64, value);
    Put(number);
}

void JsonLine::Unsigned(const char *name, uint64_t value) {
    Name(name);
    char number[32];
    snprintf(number, sizeof number, "%" PRIu64, value);
    Put(number);
}

void JsonLine::Real(const char *name, double value) {
    Name(name);
    char number[64];
    // JSON has no infinity nor NaN; no value we print is either, but a line must stay valid.
    if (!(value == value) || value > 1e300 || value < -1e300) {
        Put("null");
        return;
    }
    snprintf(number, sizeof number, "%.6f", value);
    Put(number);
}

void JsonLine::Bool(const char *name, bool value) {
    Name(name);
    Put(value ? "true" : "false");
}

void JsonLine::Null(const char *name) {
    Name(name);
    Put("null");
}

void JsonLine::OpenObject(const char *name) {
    Name(name);
    Put("{");
    // The first field inside the new object must not get a comma. CloseObject sets needComma_
    // again, so the next field at the outer level gets one.
    needComma_ = false;
}

void JsonLine::CloseObject() {
    Put("}");
    needComma_ = true;
}

void JsonLine::OpenArray(const char *name) {
    Name(name);
    Put("[");
    needComma_ = false;
}

void JsonLine::CloseArray() {
    Put("]");
    needComma_ = true;
}

bool JsonLine::WriteLine() {
    Put("}\n");
    // The closing "}\n" is counted too, so even a lost final append keeps the line from being
    // written. The whole line goes out in one OutWrite.
    if (text_.Length() != wanted_) return false;
    OutWrite(text_.CStr(), (size_t)text_.Length());
    return true;
}
