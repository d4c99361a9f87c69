// Trailing tags, peeled off from the end of the file one at a time: each says where it begins,
// either by its size (APEv2, Lyrics3 v2, ID3v2 with a footer) or by a fixed length (ID3v1) or by
// the marker at its start (Lyrics3 v1). A tag counts only where its own fields agree with its
// size (APEv2 items, Lyrics3 v2 fields, the ID3v2 header that the footer repeats): a size that
// lies would put the end of the audio where a false frame happens to end.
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
// An APEv2 item: value size and flags (4 bytes each), a key of 2 to 255 printable ASCII
// characters with its terminating zero, then the value.
constexpr int32_t kApeItemHead = 8;
constexpr int32_t kApeMaxKey = 255;
constexpr int64_t kApeSmallestItem = kApeItemHead + 2 + 1;
// Taggers write a few dozen items; a footer that claims more is not believed (and not walked).
constexpr uint32_t kApeMaxItems = 1024;
// Lyrics3 v2 knows eight fields (IND, LYR, INF, AUT, EAL, EAR, ETT, IMG).
constexpr int kLyrics3MaxFields = 16;

bool ReadAt(FileReader *reader, int64_t offset, uint8_t *bytes, int32_t n) {
    return offset >= 0 && !reader->Seek(offset) && reader->Read(bytes, n) == n;
}

bool Starts(const uint8_t *bytes, const char *text) {
    return std::memcmp(bytes, text, std::strlen(text)) == 0;
}


// Whether `count` APEv2 items fill [from, to) exactly: 1 yes, 0 no, -2 a read failed.
int ApeItemsFit(FileReader *reader, int64_t from, int64_t to, uint32_t count) {
    int64_t at = from;
    uint8_t head[kApeItemHead + kApeMaxKey + 1];
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t left = to - at;
        if (left < kApeSmallestItem) return 0;
        const int32_t n = left < (int64_t)sizeof head ? (int32_t)left : (int32_t)sizeof head;
        if (!ReadAt(reader, at, head, n)) return -2;
        int32_t key = 0;
        while (kApeItemHead + key < n && head[kApeItemHead + key] != 0) {
            const uint8_t c = head[kApeItemHead + key];
            if (c < 0x20 || c > 0x7E || key == kApeMaxKey) return 0;
            ++key;
        }
        if (key < 2 || kApeItemHead + key >= n) return 0;  // too short, or no terminator
        at += kApeItemHead + key + 1 + (int64_t)ReadLittleEndian32(head);
        if (at > to) return 0;
    }
    return at == to ? 1 : 0;
}

// The APEv2 tag whose footer ends at `end`: where it begins, -1 when it is not consistent, -2
// when a read failed. Its items must fill the size that the footer gives; a header where the
// footer says there is one belongs to the tag only when it repeats the footer (taggers that
// leave the header out sometimes keep the flag: the tag then begins with its items).
int64_t ApeTagStart(FileReader *reader, int64_t end, const uint8_t *footer) {
    const uint32_t version = ReadLittleEndian32(footer + 8);
    const uint32_t size = ReadLittleEndian32(footer + 12);  // items and footer
    const uint32_t count = ReadLittleEndian32(footer + 16);
    const uint32_t flags = ReadLittleEndian32(footer + 20);
    if ((version != 1000 && version != 2000) || (flags & kApeIsHeader) != 0 ||
        size < (uint32_t)kApeFooterSize || (int64_t)size > end || count > kApeMaxItems ||
        (int64_t)count * kApeSmallestItem > (int64_t)size - kApeFooterSize) {
        return -1;
    }
    const int64_t itemsStart = end - size;
    const int fit = ApeItemsFit(reader, itemsStart, end - kApeFooterSize, count);
    if (fit != 1) return fit == 0 ? -1 : fit;
    if ((flags & kApeHasHeader) == 0 || itemsStart < kApeFooterSize) return itemsStart;
    uint8_t header[kApeFooterSize];
    if (!ReadAt(reader, itemsStart - kApeFooterSize, header, kApeFooterSize)) return -2;
    const bool repeats = Starts(header, "APETAGEX") &&
                         (ReadLittleEndian32(header + 20) & kApeIsHeader) != 0 &&
                         std::memcmp(header + 8, footer + 8, 12) == 0;  // version, size, count
    return repeats ? itemsStart - kApeFooterSize : itemsStart;
}

// Whether the Lyrics3 v2 fields (three capital letters, five digits of size, the data) fill
// [from, to) exactly: 1 yes, 0 no, -2 a read failed.
int Lyrics3FieldsFit(FileReader *reader, int64_t from, int64_t to) {
    int64_t at = from;
    for (int i = 0; i < kLyrics3MaxFields && at < to; ++i) {
        uint8_t field[8];
        if (to - at < 8) return 0;
        if (!ReadAt(reader, at, field, 8)) return -2;
        int64_t size = 0;
        for (int k = 0; k < 8; ++k) {
            const uint8_t c = field[k];
            if (k < 3 ? (c < 'A' || c > 'Z') : (c < '0' || c > '9')) return 0;
            if (k >= 3) size = size * 10 + (c - '0');
        }
        at += 8 + size;
    }
    return at == to ? 1 : 0;
}

// Where the tag that ends at `end` begins, given the 32 bytes before `end` (zeros in front of
// the file's start): -1 when no known, consistent tag ends there, -2 when a read failed.
int64_t TagStart(FileReader *reader, int64_t end, const uint8_t *footer) {
    if (end >= kApeFooterSize && Starts(footer, "APETAGEX")) {
        return ApeTagStart(reader, end, footer);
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
        if (!Starts(marker, "LYRICSBEGIN")) return -1;
        const int fit = Lyrics3FieldsFit(reader, start + kMarkerSize, end - kLyrics3v2FooterSize);
        return fit == 1 ? start : fit == 0 ? -1 : -2;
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
        uint8_t header[kId3v2FooterSize];
        if (start < 0) return -1;
        if (!ReadAt(reader, start, header, kId3v2FooterSize)) return -2;
        // The footer repeats its header, "3DI" for "ID3": version, flags (the footer's bit set)
        // and size.
        const uint8_t *tail = footer + 22;
        const bool repeats = Starts(header, "ID3") && header[3] == tail[3] &&
                             header[4] == tail[4] && header[5] == tail[5] &&
                             (header[5] & 0x10) != 0 &&
                             std::memcmp(header + 6, tail + 6, 4) == 0;
        return repeats ? start : -1;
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
