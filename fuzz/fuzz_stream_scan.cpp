// Fuzzes the stream scan: the input is an MP3 file, scanned as the tool scans it (overlapped
// unbuffered reader, 4 blocks of 8192 bytes) into a SeekIndex that keeps its offsets in memory.
// The same file is scanned again through the other read strategies (overlapped at any offset,
// synchronous through the aligned buffer, whole-file copy, mapping), which must give the same
// index, and once more with constant-bitrate geometry switched off. Every result is checked
// against what an index must satisfy whatever the input.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fileio/file_reader.h"
#include "fuzz/fuzz_support.h"
#include "mp3index/run_flags.h"
#include "mp3index/seek_index.h"
#include "mp3index/stream_scan.h"

namespace {

struct ReaderSettings {
    int32_t mode, blockSize, blockCount;
    uint32_t mapMinSize, mapMaxSize;
};

// The tool's own reader first: the others are compared with it.
constexpr ReaderSettings kReaders[] = {
    {1, 8192, 4, 0, 0},                   // overlapped, unbuffered, 8192-aligned
    {2, 8192, 2, 0, 0},                   // overlapped at any offset
    {0, 8192, 1, 0, 0},                   // synchronous through the aligned buffer
    {0, 512, 1, 0x7FFFFFFFu, 0xFFFFFFFFu},  // whole-file copy
    {0, 512, 1, 0, 0xFFFFFFFFu},           // mapping
};

struct ScanResult {
    int32_t frameCount, cbrFirstFrameOffset, cbrFrameLength, startDelay, endPadding, streamKind;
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
                      settings.mapMinSize, settings.mapMaxSize);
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
    FUZZ_CHECK(r.streamKind >= Unknown && r.streamKind <= Cbr);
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
                         "the tool's reader %d\n", kReaders[i].mode, kReaders[i].blockSize,
                         kReaders[i].blockCount, kReaders[i].mapMinSize, kReaders[i].mapMaxSize,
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
    return 0;
}
