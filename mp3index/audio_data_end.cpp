// Trailing tags, peeled off from the end of the file one at a time: each says where it begins,
// either by its size (APEv2, Lyrics3 v2, ID3v2 with a footer) or by a fixed length (ID3v1) or by
// the marker at its start (Lyrics3 v1).
#include "mp3index/audio_data_end.h"

#include <cstring>

#include "fileio/file_reader.h"
#include "mp3index/byte_order.h"

namespace {

constexpr int64_t kId3v1Size = 128;
constexpr int32_t kApeFooterSize = 32;
constexpr uint32_t kApeHasHeader = 0x80000000u;
constexpr uint32_t kApeIsHeader = 0x20000000u;
constexpr int32_t kLyrics3v2FooterSize = 15;  // six digits of size, then "LYRICS200"
constexpr int32_t kLyrics3v1MaxText = 5100;
constexpr int32_t kId3v2FooterSize = 10;
constexpr int32_t kMarkerSize = 11;  // "LYRICSBEGIN"
// A file with more tags than this behind its audio is not one a tagger wrote.
constexpr int kMaxTags = 8;

bool ReadAt(FileReader *reader, int64_t offset, uint8_t *bytes, int32_t n) {
    return offset >= 0 && !reader->Seek(offset) && reader->Read(bytes, n) == n;
}

bool Starts(const uint8_t *bytes, const char *text) {
    return std::memcmp(bytes, text, std::strlen(text)) == 0;
}


// Where the tag that ends at `end` begins, given the 32 bytes before `end` (zeros in front of
// the file's start): -1 when no known tag ends there, -2 when a read failed.
int64_t TagStart(FileReader *reader, int64_t end, const uint8_t *footer) {
    if (end >= kApeFooterSize && Starts(footer, "APETAGEX")) {
        const uint32_t size = ReadLittleEndian32(footer + 12);  // items and footer
        const uint32_t flags = ReadLittleEndian32(footer + 20);
        if ((flags & kApeIsHeader) != 0 || size < (uint32_t)kApeFooterSize) return -1;
        const int64_t whole = (int64_t)size + ((flags & kApeHasHeader) ? kApeFooterSize : 0);
        return whole <= end ? end - whole : -1;
    }
    if (end >= kLyrics3v2FooterSize && Starts(footer + 23, "LYRICS200")) {
        int64_t size = 0;
        for (int i = 17; i < 23; ++i) {
            if (footer[i] < '0' || footer[i] > '9') return -1;
            size = size * 10 + (footer[i] - '0');
        }
        const int64_t start = end - kLyrics3v2FooterSize - size;
        uint8_t marker[kMarkerSize];
        if (start < 0) return -1;
        if (!ReadAt(reader, start, marker, kMarkerSize)) return -2;
        return Starts(marker, "LYRICSBEGIN") ? start : -1;
    }
    if (end >= 9 + kMarkerSize && Starts(footer + 23, "LYRICSEND")) {
        // No size: the tag begins at the marker, at most 5100 bytes of text before its end.
        const int64_t textEnd = end - 9;
        int64_t from = textEnd - kLyrics3v1MaxText - kMarkerSize;
        if (from < 0) from = 0;
        uint8_t text[kLyrics3v1MaxText + kMarkerSize];
        const int32_t n = (int32_t)(textEnd - from);
        if (!ReadAt(reader, from, text, n)) return -2;
        for (int32_t at = n - kMarkerSize; at >= 0; --at) {
            if (Starts(text + at, "LYRICSBEGIN")) return from + at;
        }
        return -1;
    }
    if (end >= 2 * kId3v2FooterSize && Starts(footer + 22, "3DI")) {
        const uint8_t *s = footer + 28;
        if ((s[0] | s[1] | s[2] | s[3]) & 0x80) return -1;
        const int64_t size = ((int64_t)s[0] << 21) + ((int64_t)s[1] << 14) + ((int64_t)s[2] << 7) +
                             (int64_t)s[3] + 2 * kId3v2FooterSize;
        const int64_t start = end - size;
        uint8_t header[3];
        if (start < 0) return -1;
        if (!ReadAt(reader, start, header, 3)) return -2;
        return Starts(header, "ID3") ? start : -1;
    }
    return -1;
}

}  // namespace

int64_t AudioDataEnd(FileReader *reader, int64_t size) {
    int64_t end = size;
    uint8_t bytes[kApeFooterSize];
    if (end >= kId3v1Size) {
        if (!ReadAt(reader, end - kId3v1Size, bytes, 3)) return -1;
        if (Starts(bytes, "TAG")) end -= kId3v1Size;  // only ever the very last 128 bytes
    }
    for (int i = 0; i < kMaxTags && end > 0; ++i) {
        // The last 32 bytes before `end`, right-aligned: a shorter file leaves zeros in front.
        std::memset(bytes, 0, sizeof bytes);
        const int32_t n = end < kApeFooterSize ? (int32_t)end : kApeFooterSize;
        if (!ReadAt(reader, end - n, bytes + (kApeFooterSize - n), n)) return -1;
        const int64_t start = TagStart(reader, end, bytes);
        if (start == -2) return -1;
        if (start < 0) break;
        end = start;
    }
    return end;
}
