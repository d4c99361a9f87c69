// Fuzzes the index file loader: the input is an index file lying beside a fixed MP3 file, and
// LoadIndexFile must accept exactly the files that are complete and stamped with that MP3 file's
// size and time (within the tolerated clock differences), take count, delay and padding from
// them, and leave the SeekIndex untouched otherwise.
//
// So that inputs can match the MP3 file, whose size and time are only known at run time, the
// stamp fields accept placeholders (the seed corpus uses them):
//   bytes 4..6 "TTT" / "TTH" / "TTh": the time becomes the MP3 file's time, plus 0 / plus one
//     hour / minus one hour, plus the signed byte 7 in seconds;
//   bytes 8..10 "SSS": the size becomes the MP3 file's size plus the signed byte 11.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fileio/file_reader.h"
#include "fileio/path_utf8.h"
#include "fuzz/fuzz_support.h"
#include "mp3index/index_file.h"
#include "mp3index/seek_index.h"

namespace {

uint32_t LoadLE32(const uint8_t *p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void StoreLE32(uint8_t *p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

struct Mp3File {
    std::string path;
    uint32_t time = 0;  // low 32 bits of the modification time
    uint32_t size = 0;
};

const Mp3File &TheMp3File() {
    static const Mp3File file = [] {
        Mp3File f;
        f.path = fuzz::ScratchFile("song.mp3");
        std::vector<uint8_t> content(4321, 0x55);
        FUZZ_CHECK(fuzz::WriteWholeFile(f.path, content.data(), content.size()));
        StatRecord record;
        std::memset(&record, 0, sizeof record);
        FUZZ_CHECK(StatUtf8(f.path.c_str(), &record) == 0);
        f.time = static_cast<uint32_t>(record.st_mtime);
        f.size = static_cast<uint32_t>(record.st_size);
        return f;
    }();
    return file;
}

// What the loader must answer for these index-file bytes.
int32_t ExpectedResult(const std::vector<uint8_t> &bytes, const Mp3File &mp3) {
    if (bytes.size() < 16 || std::memcmp(bytes.data(), "LIDX", 4) != 0) return -1;
    const uint32_t count = LoadLE32(&bytes[12]);
    if (count == 0) return -1;
    if (static_cast<uint64_t>(bytes.size()) < 24 + 4 * static_cast<uint64_t>(count)) return -1;
    if (LoadLE32(&bytes[8]) != mp3.size) return -1;
    const int64_t d = static_cast<int32_t>(LoadLE32(&bytes[4]) - mp3.time);
    if ((d > -5 && d < 5) || (d - 3600 > -5 && d - 3600 < 5) || (d + 3600 > -5 && d + 3600 < 5))
        return 0;
    return -1;
}

constexpr int32_t kUntouchedCount = 77, kUntouchedDelay = 1234, kUntouchedPadding = -5;

void CheckLoad(SeekIndex *index, const std::vector<uint8_t> &bytes, int32_t expected) {
    const int32_t result = LoadIndexFile(index);
    if (result != expected) {
        std::fprintf(stderr, "LoadIndexFile returned %d, expected %d\n", result, expected);
        FUZZ_CHECK(result == expected);
    }
    if (result == 0) {
        const uint32_t count = LoadLE32(&bytes[12]);
        FUZZ_CHECK(index->frameCount == static_cast<int32_t>(count));
        FUZZ_CHECK(index->frameTableOffset == 16);
        FUZZ_CHECK(index->startDelay == static_cast<int32_t>(LoadLE32(&bytes[16 + 4 * count])));
        FUZZ_CHECK(index->endPadding == static_cast<int32_t>(LoadLE32(&bytes[20 + 4 * count])));
        FUZZ_CHECK((index->indexReader != nullptr) == (count >= 2));
        if (index->indexReader != nullptr) {
            // The kept reader is how seeking reads frame offsets: the first entry must come back.
            uint8_t entry[4];
            index->indexReader->Seek(16);
            FUZZ_CHECK(index->indexReader->Read(entry, 4) == 4);
            FUZZ_CHECK(std::memcmp(entry, &bytes[16], 4) == 0);
        }
    } else {
        FUZZ_CHECK(index->frameTableOffset == 0 && index->indexReader == nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Mp3File &mp3 = TheMp3File();
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() >= 8 && bytes[4] == 'T' && bytes[5] == 'T') {
        const int32_t delta = static_cast<int8_t>(bytes[7]);
        if (bytes[6] == 'T') StoreLE32(&bytes[4], mp3.time + delta);
        if (bytes[6] == 'H') StoreLE32(&bytes[4], mp3.time + 3600 + delta);
        if (bytes[6] == 'h') StoreLE32(&bytes[4], mp3.time - 3600 + delta);
    }
    if (bytes.size() >= 12 && bytes[8] == 'S' && bytes[9] == 'S' && bytes[10] == 'S') {
        StoreLE32(&bytes[8], mp3.size + static_cast<int8_t>(bytes[11]));
    }
    static const std::string indexPath = mp3.path + ".lumoindex";
    if (!fuzz::WriteWholeFile(indexPath, bytes.data(), bytes.size())) return 0;

    SeekIndex index(mp3.path.c_str());
    index.frameCount = kUntouchedCount;
    index.startDelay = kUntouchedDelay;
    index.endPadding = kUntouchedPadding;
    const int32_t expected = ExpectedResult(bytes, mp3);
    CheckLoad(&index, bytes, expected);
    if (expected != 0) {
        FUZZ_CHECK(index.frameCount == kUntouchedCount && index.startDelay == kUntouchedDelay &&
                   index.endPadding == kUntouchedPadding);
    }
    // Loading again, with the reader of the first load possibly still held, gives the same.
    CheckLoad(&index, bytes, expected);
    DestroyIndexContents(&index);
    return 0;
}
