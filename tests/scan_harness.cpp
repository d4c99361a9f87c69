#include "tests/scan_harness.h"

#include <cstring>
#include <filesystem>

#include "fileio/file_reader.h"
#include "fileio/mp3_read_geometry.h"
#include "mp3index/seek_index.h"
#include "mp3index/stream_scan.h"
#include "platform/platform.h"
#include "tests/mp3_synth.h"

const ReaderSetup kToolReader = {"overlapped", kMp3ReadMode, kMp3ReadBlockSize,
                                 kMp3ReadBlockCount, false};
const ReaderSetup kSmallBlockReader = {"overlapped_8k_blocks", ReadMode::ReadAheadUnbuffered, 8192,
                                       4, false};
const ReaderSetup kSyncReader = {"sync", ReadMode::Sync, 8192, 1, false};
const ReaderSetup kUnbufferedSyncReader = {"sync_without_buffer", ReadMode::Sync, 0, 0, false};
const ReaderSetup kToolReaderWithoutRing = {"overlapped_without_ring", kMp3ReadMode,
                                            kMp3ReadBlockSize, kMp3ReadBlockCount, true};

ScanOutcome ScanFile(const std::string &path, const ReaderSetup &setup, bool writeIndex) {
    if (setup.withoutRing) fault::ForceSynchronousIo(true);
    SeekIndex *index = new SeekIndex(path.c_str());
    {
        FileReader reader(path.c_str(), setup.mode, setup.blockSize, setup.blockCount,
                          kNoMemoryHold);
        ScanStream(index, &reader, writeIndex);
    }
    if (setup.withoutRing) fault::ForceSynchronousIo(false);
    ScanOutcome out;
    out.frameCount = index->frameCount;
    out.startDelay = index->startDelay;
    out.endPadding = index->endPadding;
    out.streamKind = index->streamKind;
    out.cbrFirstFrameOffset = index->cbrFirstFrameOffset;
    out.cbrFrameLength = index->cbrFrameLength;
    out.frameTableOffset = index->frameTableOffset;
    out.indexReaderOpen = index->indexReader != nullptr;
    const int32_t bytes = index->offsetTable.Available();
    out.memoryOffsets.resize((size_t)(bytes > 0 ? bytes / 4 : 0));
    if (!out.memoryOffsets.empty()) {
        std::memcpy(out.memoryOffsets.data(), index->offsetTable.Peek(),
                    out.memoryOffsets.size() * 4);
    }
    DestroyIndex(index);
    return out;
}

std::string IndexPathOf(const std::string &mp3Path) { return mp3Path + ".lumoindex"; }

bool FileExists(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::u8path(path), error);
}

namespace {
uint32_t LittleEndian(const std::vector<uint8_t> &b, size_t at) {
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
           (uint32_t)b[at + 3] << 24;
}
}  // namespace

IndexFileContents ReadIndexFile(const std::string &path) {
    IndexFileContents out;
    if (!FileExists(path)) return out;
    out.present = true;
    const std::vector<uint8_t> b = synth::ReadBytes(path);
    out.fileSize = b.size();
    if (b.size() < 16) return out;
    std::memcpy(out.magic, b.data(), 4);
    out.time = LittleEndian(b, 4);
    out.size = LittleEndian(b, 8);
    out.count = LittleEndian(b, 12);
    for (uint64_t i = 0; i < out.count && 16 + 4 * i + 4 <= b.size(); ++i) {
        out.offsets.push_back(LittleEndian(b, (size_t)(16 + 4 * i)));
    }
    const uint64_t trailer = 16 + 4 * (uint64_t)out.count;
    if (trailer + 8 <= b.size()) {
        out.startDelay = (int32_t)LittleEndian(b, (size_t)trailer);
        out.endPadding = (int32_t)LittleEndian(b, (size_t)trailer + 4);
    }
    return out;
}
