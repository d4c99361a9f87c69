// A file or directory name as the commands show it between quotes: a byte below 0x20 or 0x7F
// is written as \xNN (two upper-case hex digits), every other byte as it is. So a name with a
// line end stays on its line and one with an escape sequence cannot change the terminal, while
// ordinary, UTF-8 and Latin-1 names print exactly as their bytes are.
#pragma once

#include "fileio/heap_buffer.h"

class ShownName {
public:
    explicit ShownName(const char *name);
    ~ShownName() { escaped_.Release(); }
    ShownName(const ShownName &) = delete;
    ShownName &operator=(const ShownName &) = delete;

    // The name itself when it needs no escape (no copy is made); never null.
    const char *Text() const { return text_; }

private:
    const char *text_;
    StringBuffer escaped_;
};

// True for the bytes that ShownName writes as \xNN.
inline bool IsControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
