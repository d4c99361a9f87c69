/*
 * Scans one MP3 file into a freshly built SeekIndex, bypassing the cache, through a FileReader
 * made from one of the fixed reader set-ups. It then copies the index's header fields and its
 * in-memory offset table into a plain ScanOutcome and destroys the index. The reader lives in its
 * own scope, so it is closed before the outcome is read. The forced synchronous I/O switch is
 * turned on before the reader exists and off after it is gone.
 */
#include "tests/scan_harness.h"

#include <cstring>
#include <filesystem>

#include "fileio/file_reader.h"
#include "fileio/mp3_read_geometry.h"
#include "mp3index/seek_index.h"
#include "mp3index/stream_scan.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"

const ReaderSetup kToolReader = {"overlapped", kMp3ReadMode, kMp3ReadBlockSize,
                                 kMp3ReadBlockCount, false};
const ReaderSetup kSmallBlockReader = {"overlapped_8k_blocks", ReadMode::ReadAheadUnbuffered, 8192,
                                       4, false};
const ReaderSetup kSyncReader = {"sync", ReadMode::Sync, 8192, 1, false};
const ReaderSetup kUnbufferedSyncReader = {"sync_without_buffer", ReadMode::Sync, 0, 0, false};
const ReaderSetup kToolReaderWithoutRing = {"overlapped_without_ring", kMp3ReadMode,
                                            kMp3ReadBlockSize, kMp3ReadBlockCount, true};

ScanOutcome ScanFile(const std::string &path, const ReaderSetup &setup, bool writeIndex) {
    // The switch must be set before the reader is constructed so that every read of this scan
    // completes at once. It is cleared below so that later scans run without it.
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
    // Available() counts bytes, and each offset takes 4 of them: 80 bytes give 20 offsets. A count
    // of zero or less leaves the vector empty, and the copy below is then skipped.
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
