// POSIX backend: UTF-8 <-> UTF-16 conversion for CP_UTF8 and CP_ACP (the ANSI code page is
// UTF-8 here). File names are bytes on POSIX and need not be UTF-8: without
// MB_ERR_INVALID_CHARS every byte that is not part of valid UTF-8 becomes the lone surrogate
// U+DC80..U+DCFF ("surrogate escape"), and the way back turns it into the same byte, so such a
// name survives a trip through the wide services.
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/narrow_path.h"

namespace {

constexpr DWORD kWcErrInvalidChars = 0x80;  // WC_ERR_INVALID_CHARS
constexpr char32_t kEscapeBase = 0xDC00;    // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at text[0, available), with its code point, or 0 when
// the bytes there do not start one (overlongs, encoded surrogates and values above U+10FFFF are
// not well formed).
int DecodeSequence(const uint8_t *text, int available, char32_t *codePoint) {
    uint8_t lead = text[0];
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    int length;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (available < length) return 0;
    if (text[1] < low || text[1] > high) return 0;
    value = (value << 6) | (text[1] & 0x3F);
    for (int i = 2; i < length; ++i) {
        if (!IsContinuation(text[i])) return 0;
        value = (value << 6) | (text[i] & 0x3F);
    }
    *codePoint = value;
    return length;
}

bool SupportedCodePage(UINT codePage) { return codePage == CP_UTF8 || codePage == CP_ACP; }

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textBytes, LPWSTR wide,
                        int wideUnits) {
    if (!SupportedCodePage(codePage) || (flags & ~(DWORD)MB_ERR_INVALID_CHARS) != 0 ||
        text == nullptr || textBytes == 0 || textBytes < -1 || wideUnits < 0 ||
        (wide == nullptr && wideUnits != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1: the text is NUL-terminated and the terminator is converted too.
    int64_t length = textBytes == -1 ? (int64_t)strlen(text) + 1 : textBytes;
    bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    const uint8_t *bytes = (const uint8_t *)text;

    int64_t produced = 0;
    bool measureOnly = wideUnits == 0;
    for (int64_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            // A walk converts every name it lists, and most names are ASCII: one unit each,
            // without decoding.
            if (!measureOnly) {
                if (produced >= wideUnits) {
                    SetLastError(ERROR_INSUFFICIENT_BUFFER);
                    return 0;
                }
                wide[produced] = (WCHAR)bytes[i];
            }
            if (++produced > INT32_MAX) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            ++i;
            continue;
        }
        int available = length - i > 4 ? 4 : (int)(length - i);
        char32_t codePoint;
        int consumed = DecodeSequence(bytes + i, available, &codePoint);
        if (consumed == 0) {
            if (strict) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            codePoint = kEscapeBase + bytes[i];
            consumed = 1;
        }
        int units = codePoint >= 0x10000 ? 2 : 1;
        if (!measureOnly) {
            if (produced + units > wideUnits) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            if (units == 2) {
                char32_t offset = codePoint - 0x10000;
                wide[produced] = (WCHAR)(0xD800 + (offset >> 10));
                wide[produced + 1] = (WCHAR)(0xDC00 + (offset & 0x3FF));
            } else {
                wide[produced] = (WCHAR)codePoint;
            }
        }
        produced += units;
        if (produced > INT32_MAX) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        i += consumed;
    }
    return (int)produced;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideUnits, LPSTR text,
                        int textBytes, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    // As on Windows, the UTF-8 code page takes no default character.
    if (!SupportedCodePage(codePage) || (flags & ~kWcErrInvalidChars) != 0 || wide == nullptr ||
        wideUnits == 0 || wideUnits < -1 || textBytes < 0 || (text == nullptr && textBytes != 0) ||
        defaultChar != nullptr || usedDefaultChar != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int64_t length = wideUnits;
    if (wideUnits == -1) {
        length = 0;
        while (wide[length] != 0) ++length;
        ++length;
    }
    bool strict = (flags & kWcErrInvalidChars) != 0;

    int64_t produced = 0;
    bool measureOnly = textBytes == 0;
    for (int64_t i = 0; i < length;) {
        if (wide[i] < 0x80) {
            // ASCII, as in most names: one byte each.
            if (!measureOnly) {
                if (produced >= textBytes) {
                    SetLastError(ERROR_INSUFFICIENT_BUFFER);
                    return 0;
                }
                text[produced] = (char)wide[i];
            }
            if (++produced > INT32_MAX) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            ++i;
            continue;
        }
        char32_t unit = wide[i];
        char32_t codePoint = unit;
        int consumed = 1;
        uint8_t encoded[4];
        int count;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            consumed = 2;
        }
        if (consumed == 1 && unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            encoded[0] = (uint8_t)(unit - kEscapeBase);  // a raw byte of a non-UTF-8 name
            count = 1;
        } else if (consumed == 1 && unit >= 0xD800 && unit <= 0xDFFF) {
            if (strict) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            encoded[0] = 0xEF;  // U+FFFD
            encoded[1] = 0xBF;
            encoded[2] = 0xBD;
            count = 3;
        } else if (codePoint < 0x80) {
            encoded[0] = (uint8_t)codePoint;
            count = 1;
        } else if (codePoint < 0x800) {
            encoded[0] = (uint8_t)(0xC0 | (codePoint >> 6));
            encoded[1] = (uint8_t)(0x80 | (codePoint & 0x3F));
            count = 2;
        } else if (codePoint < 0x10000) {
            encoded[0] = (uint8_t)(0xE0 | (codePoint >> 12));
            encoded[1] = (uint8_t)(0x80 | ((codePoint >> 6) & 0x3F));
            encoded[2] = (uint8_t)(0x80 | (codePoint & 0x3F));
            count = 3;
        } else {
            encoded[0] = (uint8_t)(0xF0 | (codePoint >> 18));
            encoded[1] = (uint8_t)(0x80 | ((codePoint >> 12) & 0x3F));
            encoded[2] = (uint8_t)(0x80 | ((codePoint >> 6) & 0x3F));
            encoded[3] = (uint8_t)(0x80 | (codePoint & 0x3F));
            count = 4;
        }
        if (!measureOnly) {
            if (produced + count > textBytes) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            memcpy(text + produced, encoded, (size_t)count);
        }
        produced += count;
        if (produced > INT32_MAX) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        i += consumed;
    }
    return (int)produced;
}

bool NarrowPath(LPCWSTR wide, std::string *bytes) {
    bytes->clear();
    if (wide == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    int count = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (count <= 0) return false;
    try {
        bytes->resize((size_t)count);
    } catch (const std::bad_alloc &) {
        // A system call fails for want of memory; it throws nothing.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, &(*bytes)[0], count, nullptr, nullptr) !=
        count) {
        bytes->clear();
        return false;
    }
    bytes->pop_back();  // the terminator, which std::string keeps on its own
    return true;
}
