// Opening an MP3 file for seeking: its index file where lumoindex puts it, accepted by the
// tool's own rules, or the constant-bitrate arithmetic for a file the tool leaves without one.
#include "seek/seek_stream.h"

#include <cstring>

#include "fileio/file_reader.h"
#include "fileio/mp3_read_geometry.h"
#include "fileio/path_utf8.h"
#include "mp3index/byte_order.h"
#include "mp3index/index_file.h"
#include "mp3index/seek_index.h"
#include "mp3index/stream_head.h"
#include "mp3index/stream_scan.h"

namespace {

constexpr int32_t kTableStart = 16;
constexpr int32_t kMaxFrameLength = 2881;
// The read size of the scan for a file without an index file: the tool's block size.
constexpr int32_t kScanReadBytes = kMp3ReadBlockSize;


bool ReadAt(FileReader *reader, int64_t offset, void *destination, int32_t n) {
    return !reader->Seek(offset) && reader->Read(destination, n) == n;
}

// The index file the tool would load: beside the MP3 file when one lies there, else in peaks/.
// False when there is no path to use (a path that does not fit is never used, and then the tool
// puts none in peaks/ either).
bool FindIndexPath(const char *mp3Path, char *output) {
    int32_t directoryLength = 0;
    return SubdirIndexPath(mp3Path, output, kIndexPathCapacity, IndexFileExtension,
                           &directoryLength);
}

// Reads the first frame at `offset` and takes the stream's geometry and tag from it.
int ReadFirstFrame(SeekStream *stream, uint32_t offset) {
    uint8_t frame[kMaxFrameLength];
    const int64_t left = stream->mp3Size - (int64_t)offset;
    const int32_t n = (int32_t)(left < kMaxFrameLength ? (left < 0 ? 0 : left) : kMaxFrameLength);
    if (n < 4) return LUMOSEEK_ERR_STREAM;
    if (!ReadAt(stream->mp3, offset, frame, n)) return LUMOSEEK_ERR_READ;
    stream->firstWord = ReadBigEndian32(frame);
    if (!DecodeFrameHeader(&stream->first, stream->firstWord)) return LUMOSEEK_ERR_STREAM;
    // The tag is read as the scan reads it: from the bytes at hand, which for the smallest
    // frames reach past the frame itself.
    const int32_t inFrame = n;
    stream->samplesPerFrame = SamplesPerFrame(stream->first);
    const TagInfo tag =
        stream->first.layer == 3 ? ReadXingTag(stream->first, frame, inFrame) : TagInfo();
    stream->tagFrame = tag.present;
    // The index's figures come from a tag read without regard to a CRC; a tag behind a CRC is
    // still a tag frame, which a decoder would skip, so a plan must not start on it.
    if (!tag.present && stream->first.layer == 3 && stream->first.crcProtected && inFrame > 2) {
        stream->tagFrame = ReadXingTag(stream->first, frame + 2, inFrame - 2).present;
    }
    stream->tagFrames = tag.frames;
    return LUMOSEEK_OK;
}

// Whether the constant-bitrate arithmetic puts every frame where it is. A padded frame moves all
// later ones by a byte, so the last frame standing where the arithmetic puts it, as long as the
// others, shows that no frame before it is padded.
bool CbrArithmeticHolds(SeekStream *stream, const SeekIndex &index) {
    uint8_t bytes[4];
    FrameHeader first{}, last{};
    const int64_t lastAt =
        index.cbrFirstFrameOffset + ((int64_t)index.frameCount - 1) * index.cbrFrameLength;
    if (!ReadAt(stream->mp3, index.cbrFirstFrameOffset, bytes, 4)) return false;
    const uint32_t word = ReadBigEndian32(bytes);
    if (!DecodeFrameHeader(&first, word) || !ReadAt(stream->mp3, lastAt, bytes, 4)) return false;
    const uint32_t lastWord = ReadBigEndian32(bytes);
    return SameStreamHeaders(word, lastWord) && DecodeFrameHeader(&last, lastWord) &&
           last.bodyLength + 4 == index.cbrFrameLength;
}

// A file without an index file: its frames are found by the tool's own scan, in memory. A
// constant-bitrate stream that the tool leaves without an index file keeps its arithmetic where
// that puts every frame right; otherwise every frame is listed.
int ScanForFrames(SeekStream *stream, const char *path) {
    FileReader reader(path, ReadMode::Sync, kScanReadBytes, 1, kNoMemoryHold);
    if (!reader.IsOpen()) return LUMOSEEK_ERR_OPEN;
    SeekIndex index(path);
    ScanStreamInMemory(&index, &reader, false);
    if (index.outcome == IndexOutcome::NotNeeded && !CbrArithmeticHolds(stream, index)) {
        ScanStreamInMemory(&index, &reader, true);
    }
    int status = LUMOSEEK_OK;
    if (index.outcome == IndexOutcome::NotNeeded) {
        stream->framesFrom = LUMOSEEK_FRAMES_ARITHMETIC;
        stream->cbrFirstOffset = (uint32_t)index.cbrFirstFrameOffset;
        stream->cbrFrameLength = index.cbrFrameLength;
    } else if (index.outcome == IndexOutcome::InMemory && index.frameCount > 0) {
        stream->framesFrom = LUMOSEEK_FRAMES_SCAN;
        stream->scannedOffsets.SwapStorage(index.offsetTable.buffer);
    } else {
        // No frames, or a file the tool cannot index either (2 GiB or more).
        status = index.outcome == IndexOutcome::ReadError ? LUMOSEEK_ERR_READ
                                                          : LUMOSEEK_ERR_NO_INDEX;
    }
    stream->frameCount = index.frameCount;
    stream->startDelay = index.startDelay;
    stream->endPadding = index.endPadding;
    DestroyIndexContents(&index);
    return status;
}

}  // namespace

SeekStream::SeekStream() { InitializeCriticalSection(&lock); }

SeekStream::~SeekStream() {
    delete mp3;
    delete table;
    scannedOffsets.Release();
    DeleteCriticalSection(&lock);
}

int OpenSeekStream(const char *path, SeekStream *stream) {
    StatRecord record;
    std::memset(&record, 0, sizeof record);
    if (StatUtf8(path, &record) != 0) return LUMOSEEK_ERR_OPEN;
    stream->mp3 = new FileReader(path, ReadMode::Sync, 8192, 1, kNoMemoryHold);
    if (!stream->mp3->IsOpen()) return LUMOSEEK_ERR_OPEN;
    stream->mp3Size = stream->mp3->GetSize();

    char indexPath[kIndexPathCapacity];
    const bool havePath = FindIndexPath(path, indexPath);
    SeekIndex index(path);
    const int32_t loaded = LoadIndexFileAt(&index, havePath ? indexPath : nullptr);
    int status = LUMOSEEK_OK;
    if (loaded == 0) {
        // The loader keeps the file open only for two frames or more; one frame is read anew.
        stream->table = index.indexReader;
        index.indexReader = nullptr;
        if (!stream->table) {
            stream->table = new FileReader(indexPath, ReadMode::Sync, 512, 1, kNoMemoryHold);
        }
        stream->framesFrom = LUMOSEEK_FRAMES_INDEX_FILE;
        stream->frameCount = index.frameCount;
        stream->startDelay = index.startDelay;
        stream->endPadding = index.endPadding;
        if (!stream->table->IsOpen()) {
            status = LUMOSEEK_ERR_READ;
        } else if (stream->table->GetSize() != kTableStart + 4 * (int64_t)index.frameCount + 8) {
            status = LUMOSEEK_ERR_STALE_INDEX;  // a count that does not fit the table written
        }
    } else if (loaded == 1) {
        status = ScanForFrames(stream, path);
    } else {
        // An index file that does not describe the file: the tool would write it anew.
        status = LUMOSEEK_ERR_STALE_INDEX;
    }
    DestroyIndexContents(&index);
    uint32_t firstOffset = 0;
    if (status == LUMOSEEK_OK) {
        status = ReadFrameOffsets(*stream, 0, 1, &firstOffset) ? ReadFirstFrame(stream, firstOffset)
                                                               : LUMOSEEK_ERR_READ;
    }
    // Figures outside what the scan gives come from an index file it did not write.
    if (status == LUMOSEEK_OK &&
        !StreamHeadFiguresPossible(stream->first, stream->startDelay, stream->endPadding)) {
        status = LUMOSEEK_ERR_STALE_INDEX;
    }
    if (status != LUMOSEEK_OK) return status;

    // A stream cut short of the frames its tag counts ends where it is cut: the encoder's padding
    // lies in the frames that are missing.
    const bool whole = stream->tagFrames == 0 || (uint32_t)stream->frameCount == stream->tagFrames;
    stream->endPaddingApplied = whole && stream->endPadding > 0 ? stream->endPadding : 0;
    return LUMOSEEK_OK;
}

int64_t StreamStartRaw(const SeekStream &stream) {
    return stream.startDelay > 0 ? stream.startDelay : 0;
}

int64_t StreamEndRaw(const SeekStream &stream) {
    const int64_t end =
        (int64_t)stream.frameCount * stream.samplesPerFrame - stream.endPaddingApplied;
    const int64_t start = StreamStartRaw(stream);
    return end > start ? end : start;
}

bool ReadFrameOffsets(SeekStream &stream, int32_t first, int32_t count, uint32_t *offsets) {
    if (stream.framesFrom == LUMOSEEK_FRAMES_SCAN) {
        std::memcpy(offsets, stream.scannedOffsets.data + 4 * (size_t)first, 4 * (size_t)count);
        return true;
    }
    if (!stream.table) {
        for (int32_t i = 0; i < count; ++i) {
            offsets[i] =
                stream.cbrFirstOffset + (uint32_t)(first + i) * (uint32_t)stream.cbrFrameLength;
        }
        return true;
    }
    uint8_t *bytes = reinterpret_cast<uint8_t *>(offsets);
    if (!ReadAt(stream.table, kTableStart + 4 * (int64_t)first, bytes, 4 * count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *p = bytes + 4 * i;
        offsets[i] = ReadLittleEndian32(p);
    }
    return true;
}
