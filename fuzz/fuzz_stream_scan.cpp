// Fuzzes the stream scan: the input is an MP3 file, scanned as the tool scans it (overlapped
// unbuffered reader with the tool's read-ahead geometry) into a SeekIndex that keeps its offsets
// in memory. The same file is scanned again through the other read strategies (overlapped with
// blocks smaller than the scan's reads, overlapped at any offset,
// synchronous through the aligned buffer, whole-file copy, mapping), which must give the same
// index, and once more with constant-bitrate geometry switched off, when its offsets must be
// those of an independent walk over the bytes in memory. Every result is also checked against
// what an index must satisfy whatever the input. Last, the tool's own scan writes its index file,
// whose bytes must hold that same table and which must load back.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "fileio/file_reader.h"
#include "fileio/mp3_read_geometry.h"
#include "fuzz/fuzz_support.h"
#include "mp3index/frame_header.h"
#include "mp3index/run_flags.h"
#include "mp3index/seek_index.h"
#include "mp3index/stream_scan.h"

namespace {

struct ReaderSettings {
    ReadMode mode;
    int32_t blockSize, blockCount;
    MemoryHold hold;
};

// The tool's own reader first: the others are compared with it.
constexpr ReaderSettings kReaders[] = {
    {kMp3ReadMode, kMp3ReadBlockSize, kMp3ReadBlockCount, kNoMemoryHold},  // as the tool reads
    {ReadMode::ReadAheadUnbuffered, 8192, 4, kNoMemoryHold},  // blocks smaller than a chunk
    {ReadMode::ReadAhead, 8192, 2, kNoMemoryHold},
    {ReadMode::Sync, 8192, 1, kNoMemoryHold},                        // through the aligned buffer
    {ReadMode::Sync, 0, 0, kNoMemoryHold},  // no buffer to look into: the scan copies every byte
    {ReadMode::Sync, 512, 1, MemoryHold{0x7FFFFFFFu, 0xFFFFFFFFu}},  // whole-file copy
    {ReadMode::Sync, 512, 1, MemoryHold{0, 0xFFFFFFFFu}},            // mapping
};

struct ScanResult {
    int32_t frameCount, cbrFirstFrameOffset, cbrFrameLength, startDelay, endPadding;
    StreamKind streamKind;
    std::vector<uint8_t> offsets;

    bool operator==(const ScanResult &o) const {
        return frameCount == o.frameCount && cbrFirstFrameOffset == o.cbrFirstFrameOffset &&
               cbrFrameLength == o.cbrFrameLength && startDelay == o.startDelay &&
               endPadding == o.endPadding && streamKind == o.streamKind && offsets == o.offsets;
    }
};

uint32_t LoadLE32(const uint8_t *p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

ScanResult Scan(const std::string &path, const ReaderSettings &settings) {
    FileReader reader(path.c_str(), settings.mode, settings.blockSize, settings.blockCount,
                      settings.hold);
    FUZZ_CHECK(reader.IsOpen());
    SeekIndex index(path.c_str());
    ScanStream(&index, &reader, false);
    ScanResult result{index.frameCount,      index.cbrFirstFrameOffset, index.cbrFrameLength,
                      index.startDelay,      index.endPadding,          index.streamKind,
                      {}};
    const int32_t available = index.offsetTable.Available();
    FUZZ_CHECK(available >= 0 && available % 4 == 0);
    if (available > 0) {
        const uint8_t *table = index.offsetTable.Peek();
        result.offsets.assign(table, table + available);
    }
    FUZZ_CHECK(index.indexReader == nullptr);  // nothing is written or loaded without index files
    DestroyIndexContents(&index);
    return result;
}

void CheckInvariants(const ScanResult &r, size_t fileSize) {
    FUZZ_CHECK(r.frameCount >= 0);
    FUZZ_CHECK(r.streamKind >= StreamKind::Unknown && r.streamKind <= StreamKind::Cbr);
    // Delay: tag delay (at most 3200) plus samples per frame plus 529; Layer II: 482.
    FUZZ_CHECK(r.startDelay >= 0 && r.startDelay <= 3200 + 1152 + 529);
    FUZZ_CHECK(r.endPadding >= 0 && r.endPadding <= 3200 - 529);
    if (r.cbrFrameLength != 0) {
        // Constant-bitrate geometry: the frames account for the file within 1024 bytes.
        FUZZ_CHECK(r.offsets.empty());
        FUZZ_CHECK(r.frameCount > 0 && r.cbrFrameLength > 0 && r.cbrFirstFrameOffset >= 0);
        const int64_t end = int64_t{r.cbrFirstFrameOffset} +
                            int64_t{r.frameCount} * int64_t{r.cbrFrameLength};
        FUZZ_CHECK(end <= static_cast<int64_t>(fileSize) &&
                   static_cast<int64_t>(fileSize) - end <= 1024);
        return;
    }
    // Offset table: one entry per frame, true file offsets, strictly increasing, each frame's
    // header inside the file.
    FUZZ_CHECK(r.offsets.size() == static_cast<size_t>(r.frameCount) * 4);
    if (r.frameCount == 0) {
        FUZZ_CHECK(r.startDelay == 0 && r.endPadding == 0);
    }
    int64_t previous = -1;
    for (size_t i = 0; i < r.offsets.size(); i += 4) {
        const int64_t offset = LoadLE32(&r.offsets[i]);
        FUZZ_CHECK(offset > previous);
        FUZZ_CHECK(offset + 4 <= static_cast<int64_t>(fileSize));
        previous = offset;
    }
}

uint32_t LoadBE32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Version, layer, sample rate and being mono or not stay fixed from frame to frame.
bool SameStream(uint32_t a, uint32_t b) {
    const auto mono = [](uint32_t w) { return ((w >> 6) & 3u) == 3u; };
    return ((a ^ b) & (0x180000u | 0x60000u | 0xC00u)) == 0 && mono(a) == mono(b);
}

bool At(const uint8_t *data, size_t size, int64_t offset, const char *text) {
    const size_t n = std::strlen(text);
    return offset >= 0 && static_cast<size_t>(offset) + n <= size &&
           std::memcmp(data + offset, text, n) == 0;
}

// Whether `count` APEv2 items (value size, flags, a key of 2 to 255 printable ASCII characters
// with its zero, the value) fill [from, to) exactly.
bool ReferenceApeItemsFit(const uint8_t *data, int64_t from, int64_t to, uint32_t count) {
    int64_t at = from;
    for (uint32_t i = 0; i < count; ++i) {
        if (to - at < 11) return false;
        int64_t key = 0;
        for (;; ++key) {
            if (at + 8 + key >= to) return false;
            const uint8_t c = data[at + 8 + key];
            if (c == 0) break;
            if (c < 0x20 || c > 0x7E || key == 255) return false;
        }
        if (key < 2) return false;
        at += 8 + key + 1 + int64_t{LoadLE32(data + at)};
        if (at > to) return false;
    }
    return at == to;
}

// Whether Lyrics3 v2 fields (three capitals, five digits of size, the data; at most 16) fill
// [from, to) exactly.
bool ReferenceLyricsFieldsFit(const uint8_t *data, int64_t from, int64_t to) {
    int64_t at = from;
    for (int i = 0; i < 16 && at < to; ++i) {
        if (to - at < 8) return false;
        int64_t length = 0;
        for (int k = 0; k < 8; ++k) {
            const uint8_t c = data[at + k];
            if (k < 3 ? (c < 'A' || c > 'Z') : (c < '0' || c > '9')) return false;
            if (k >= 3) length = length * 10 + (c - '0');
        }
        at += 8 + length;
    }
    return at == to;
}

// Where the audio ends in memory: the trailing tags taken off the end one by one (ID3v1 in the
// last 128 bytes, then any of APEv2 by its footer, Lyrics3 v2 by its size, Lyrics3 v1 by its
// start marker within 5100 bytes, an appended ID3v2 tag by its footer; at most 8 of them). A tag
// with a size counts only where its contents agree: APEv2 items fill it (its header only where
// one repeats the footer), Lyrics3 v2 fields fill it, the ID3v2 header repeats its footer.
int64_t ReferenceAudioEnd(const uint8_t *data, size_t size) {
    int64_t end = static_cast<int64_t>(size);
    if (At(data, size, end - 128, "TAG")) end -= 128;
    for (int tags = 0; tags < 8; ++tags) {
        int64_t start = -1;
        if (end >= 32 && At(data, size, end - 32, "APETAGEX")) {
            const uint8_t *footer = data + end - 32;
            const uint32_t version = LoadLE32(footer + 8);
            const uint32_t length = LoadLE32(footer + 12);
            const uint32_t count = LoadLE32(footer + 16);
            const uint32_t flags = LoadLE32(footer + 20);
            if ((version == 1000 || version == 2000) && (flags & 0x20000000u) == 0 &&
                length >= 32 && int64_t{length} <= end && count <= 1024 &&
                int64_t{count} * 11 <= int64_t{length} - 32 &&
                ReferenceApeItemsFit(data, end - length, end - 32, count)) {
                start = end - length;
                if ((flags & 0x80000000u) != 0 && start >= 32 &&
                    At(data, size, start - 32, "APETAGEX") &&
                    (LoadLE32(data + start - 32 + 20) & 0x20000000u) != 0 &&
                    std::memcmp(data + start - 32 + 8, footer + 8, 12) == 0) {
                    start -= 32;
                }
            }
        } else if (end >= 15 && At(data, size, end - 9, "LYRICS200")) {
            int64_t length = 0;
            bool digits = true;
            for (int64_t i = end - 15; i < end - 9; ++i) {
                digits = digits && data[i] >= '0' && data[i] <= '9';
                length = length * 10 + (data[i] - '0');
            }
            if (digits && At(data, size, end - 15 - length, "LYRICSBEGIN") &&
                ReferenceLyricsFieldsFit(data, end - 15 - length + 11, end - 15)) {
                start = end - 15 - length;
            }
        } else if (end >= 20 && At(data, size, end - 9, "LYRICSEND")) {
            for (int64_t at = end - 9 - 11; at >= 0 && at >= end - 9 - 11 - 5100; --at) {
                if (At(data, size, at, "LYRICSBEGIN")) {
                    start = at;
                    break;
                }
            }
        } else if (end >= 20 && At(data, size, end - 10, "3DI")) {
            const uint8_t *tail = data + end - 10;
            const uint8_t *s = tail + 6;
            if (((s[0] | s[1] | s[2] | s[3]) & 0x80) == 0) {
                const int64_t whole = (int64_t{s[0]} << 21) + (int64_t{s[1]} << 14) +
                                      (int64_t{s[2]} << 7) + s[3] + 20;
                const uint8_t *head = data + end - whole;
                if (At(data, size, end - whole, "ID3") && head[3] == tail[3] &&
                    head[4] == tail[4] && head[5] == tail[5] && (head[5] & 0x10) != 0 &&
                    std::memcmp(head + 6, tail + 6, 4) == 0) {
                    start = end - whole;
                }
            }
        }
        if (start < 0) break;
        end = start;
    }
    return end;
}

// The frame offsets of the file, found directly in memory by the scan's rules: a leading ID3v2
// tag skipped, the first frame confirmed by the next header, every later frame compared with the
// one before, one byte skipped after any candidate that fails, and a frame found after skipped
// bytes confirmed by the next header like the first, or by ending exactly where the audio ends
// (the end of the file, or the start of its trailing tags). Until the first frame is found a
// candidate needs 32 bytes left, wherever it stands; after that, its header and, to be listed,
// its whole frame. Needs only the header decoder. The scan's window never holds fewer bytes than
// remain in the file or than the largest frame, so "bytes available" is "bytes remaining" here.
std::vector<uint8_t> ReferenceOffsets(const uint8_t *data, size_t size) {
    const int64_t audioEnd = ReferenceAudioEnd(data, size);
    std::vector<uint8_t> offsets;
    uint64_t offset = 0;
    const uint8_t *b = data;
    if (size > 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] != 0xFF && b[4] != 0xFF &&
        b[6] < 0x80 && b[7] < 0x80 && b[8] < 0x80 && b[9] < 0x80) {
        offset = (uint64_t{b[6]} << 21) + (uint64_t{b[7]} << 14) + (uint64_t{b[8]} << 7) + b[9] + 10;
        if (b[3] == 4 && (b[5] & 0x10) != 0) offset += 10;
    }
    uint32_t reference = 0;
    bool skipped = false;
    while (offset < size && size - offset >= (reference == 0 ? 32u : 4u)) {
        const int64_t remaining = static_cast<int64_t>(size - offset);
        const uint32_t h = LoadBE32(data + offset);
        FrameHeader header;
        const auto confirmed = [&] {
            if (remaining < header.bodyLength + 8) return false;
            const uint32_t m = LoadBE32(data + offset + header.bodyLength + 4);
            FrameHeader next;
            return SameStream(h, m) && DecodeFrameHeader(&next, m) == 1;
        };
        bool accepted = false;
        if (reference == 0) {
            accepted = DecodeFrameHeader(&header, h) == 1 && confirmed();
        } else {
            accepted = SameStream(h, reference) && DecodeFrameHeader(&header, h) == 1 &&
                       remaining >= header.bodyLength + 4 &&
                       (!skipped || confirmed() ||
                        static_cast<int64_t>(offset) + header.bodyLength + 4 == audioEnd);
        }
        if (!accepted) {
            ++offset;
            skipped = true;
            continue;
        }
        for (int i = 0; i < 4; ++i) offsets.push_back(static_cast<uint8_t>(offset >> (8 * i)));
        offset += static_cast<uint64_t>(header.bodyLength) + 4;
        reference = h;
        skipped = false;
    }
    return offsets;
}

// The scan as the tool runs it, writing the index file; checks the file against the scan.
void CheckIndexFileRoundTrip(const std::string &path, const ScanResult &forced) {
    const std::string indexPath = path + ".lumoindex";
    std::remove(indexPath.c_str());
    ForceCbrIndex = true;
    FileReader reader(path.c_str(), kMp3ReadMode, kMp3ReadBlockSize, kMp3ReadBlockCount,
                      kNoMemoryHold);
    FUZZ_CHECK(reader.IsOpen());
    SeekIndex index(path.c_str());
    ScanStream(&index, &reader, true);
    ForceCbrIndex = false;

    std::ifstream in(indexPath, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    const int32_t n = forced.frameCount;
    if (n == 0) {
        FUZZ_CHECK(!in.is_open());  // the file is created at the first frame only
    } else {
        FUZZ_CHECK(file.size() == 24 + 4 * static_cast<size_t>(n));
        FUZZ_CHECK(std::memcmp(file.data(), "LIDX", 4) == 0 && LoadLE32(&file[12]) ==
                   static_cast<uint32_t>(n));
        FUZZ_CHECK(std::equal(forced.offsets.begin(), forced.offsets.end(), file.begin() + 16));
        FUZZ_CHECK(static_cast<int32_t>(LoadLE32(&file[16 + 4 * n])) == forced.startDelay);
        FUZZ_CHECK(static_cast<int32_t>(LoadLE32(&file[20 + 4 * n])) == forced.endPadding);
        // Described as a load of the file would: count, delay and padding, the table left in it.
        FUZZ_CHECK(index.frameCount == n && index.frameTableOffset == 16);
        FUZZ_CHECK(index.startDelay == forced.startDelay && index.endPadding == forced.endPadding);
        FUZZ_CHECK(index.offsetTable.Available() == 0);
        FUZZ_CHECK(index.indexReader == nullptr);
    }
    DestroyIndexContents(&index);
    std::remove(indexPath.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = fuzz::ScratchFile("input.mp3");
    if (!fuzz::WriteWholeFile(path, data, size)) return 0;

    ForceCbrIndex = false;
    const ScanResult reference = Scan(path, kReaders[0]);
    CheckInvariants(reference, size);
    for (size_t i = 1; i < sizeof kReaders / sizeof kReaders[0]; ++i) {
        const ScanResult other = Scan(path, kReaders[i]);
        if (!(other == reference)) {
            std::fprintf(stderr, "reader mode %d (block %d x %d, map %u..%u) scanned %d frames, "
                         "the tool's reader %d\n", static_cast<int>(kReaders[i].mode),
                         kReaders[i].blockSize, kReaders[i].blockCount,
                         kReaders[i].hold.mapMinSize, kReaders[i].hold.mapMaxSize,
                         other.frameCount, reference.frameCount);
            FUZZ_CHECK(other == reference);
        }
    }

    // Without the geometry shortcut every stream gets its offset table.
    ForceCbrIndex = true;
    const ScanResult forced = Scan(path, kReaders[0]);
    ForceCbrIndex = false;
    CheckInvariants(forced, size);
    FUZZ_CHECK(forced.cbrFrameLength == 0);
    FUZZ_CHECK(forced.startDelay == reference.startDelay &&
               forced.endPadding == reference.endPadding &&
               forced.streamKind == reference.streamKind);
    if (reference.cbrFrameLength == 0) FUZZ_CHECK(forced == reference);
    const std::vector<uint8_t> expected = ReferenceOffsets(data, size);
    if (forced.offsets != expected) {
        std::fprintf(stderr, "the scan recorded %zu frames, the walk in memory %zu\n",
                     forced.offsets.size() / 4, expected.size() / 4);
        for (size_t i = 0; i < forced.offsets.size() || i < expected.size(); i += 4) {
            const long long got = i < forced.offsets.size() ? LoadLE32(&forced.offsets[i]) : -1;
            const long long want = i < expected.size() ? LoadLE32(&expected[i]) : -1;
            if (got != want) {
                std::fprintf(stderr, "first difference, frame %zu: offset %lld, expected %lld\n",
                             i / 4, got, want);
                break;
            }
        }
        FUZZ_CHECK(forced.offsets == expected);
    }
    CheckIndexFileRoundTrip(path, forced);
    return 0;
}
