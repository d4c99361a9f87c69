// Machine-readable output of both commands: one JSON object per line (JSON Lines), built field
// by field and written to standard output whole. Always valid UTF-8 JSON: a text value that is
// not valid UTF-8 (a Latin-1 file name) is written with U+FFFD for each byte that is not, and
// its exact bytes follow in a second field, "<name>_base64" (standard base64), so a script can
// still open the file. Quotes, backslashes and control characters are escaped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/heap_buffer.h"

class JsonLine {
public:
    JsonLine();
    ~JsonLine() { text_.Release(); }
    JsonLine(const JsonLine &) = delete;
    JsonLine &operator=(const JsonLine &) = delete;

    // Fields of the object being built; name is null for an element of an array.
    void Text(const char *name, const char *value);
    void Signed(const char *name, int64_t value);
    void Unsigned(const char *name, uint64_t value);
    void Real(const char *name, double value);  // six decimals
    void Bool(const char *name, bool value);
    void Null(const char *name);
    void OpenObject(const char *name);
    void CloseObject();
    void OpenArray(const char *name);
    void CloseArray();

    // Closes the top object and writes the line to standard output (console_output.h). A line
    // that ran out of memory is not written (half a line would break every reader); false then.
    bool WriteLine();
    // The line so far (for tests).
    const char *Built() const { return text_.CStr(); }

private:
    void Put(const char *text);
    void PutBytes(const char *bytes, size_t count);
    void Name(const char *name);
    void PutString(const char *value, bool *validUtf8);

    StringBuffer text_;
    int64_t wanted_ = 0;     // the length the line should have: less means memory ran out
    bool needComma_ = false;
};

// Length of the valid UTF-8 sequence at text (1 to 4), or 0 when the bytes there are not one
// (overlong forms, surrogates and code points above U+10FFFF are not).
int32_t Utf8SequenceLength(const unsigned char *text);
