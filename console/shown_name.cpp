// Names with control bytes made visible (see shown_name.h).
#include "console/shown_name.h"

#include <cstring>

ShownName::ShownName(const char *name) : text_(name != nullptr ? name : "") {
    size_t controls = 0;
    const size_t length = strlen(text_);
    for (size_t i = 0; i < length; ++i) controls += IsControlByte((unsigned char)text_[i]);
    if (controls == 0) return;  // the common case: shown as it is
    const int64_t escapedLength = (int64_t)length + 3 * (int64_t)controls;
    escaped_.SetLength(escapedLength < INT32_MAX ? (int32_t)escapedLength : -1);
    if (escaped_.Length() != escapedLength) {
        // No memory for the escaped copy: the raw bytes must still not reach the terminal.
        text_ = "(name not shown: out of memory)";
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    char *out = escaped_.MutableCStr();
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = (unsigned char)text_[i];
        if (IsControlByte(byte)) {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = kHex[byte >> 4];
            *out++ = kHex[byte & 15];
        } else {
            *out++ = (char)byte;
        }
    }
    text_ = escaped_.CStr();
}
