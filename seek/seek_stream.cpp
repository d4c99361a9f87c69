// Opening an MP3 file for seeking: its index file where lumoindex puts it, accepted by the
// tool's own rules, or the constant-bitrate arithmetic for a file the tool leaves without one.
#include "seek/seek_stream.h"

#include <cstring>

#include "fileio/file_reader.h"
#include "fileio/path_utf8.h"
#include "mp3index/byte_order.h"
#include "mp3index/index_file.h"
#include "mp3index/seek_index.h"
#include "mp3index/stream_head.h"

namespace {

constexpr int32_t kTableStart = 16;
constexpr int32_t kMaxFrameLength = 2881;
// Where the first frame of a file without an index file is looked for: the first 64 KiB, behind
// a leading ID3v2 tag when there is one.
constexpr int32_t kHeadWindow = 65536;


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

// A file without a usable index file: served when it is a constant-bitrate stream that its
// first frame describes whole, exactly as the tool decides to write no index file for it.
bool TakeCbrGeometry(SeekStream *stream) {
    struct Storage {
        HeapBuffer buffer;
        ~Storage() { buffer.Release(); }
    } held;
    HeapBuffer &storage = held.buffer;
    // Only the size tells whether the block could grow (see SizeTo in seek_plan.cpp).
    storage.Resize(kHeadWindow, false);
    if (storage.size != kHeadWindow) return false;
    uint8_t *window = storage.data;
    int32_t n = stream->mp3->Seek(0) ? 0 : stream->mp3->Read(window, kHeadWindow);
    uint32_t base = 0;
    if (n > 10) {
        const uint32_t tagSize = Id3v2TagSize(window);
        if (tagSize != 0) {
            base = tagSize;
            n = stream->mp3->Seek(base) ? 0 : stream->mp3->Read(window, kHeadWindow);
        }
    }
    // The first frame is the first header that the header right behind it confirms.
    for (int32_t at = 0; at + 8 <= n; ++at) {
        FrameHeader header{}, next{};
        const uint32_t word = ReadBigEndian32(window + at);
        if (!DecodeFrameHeader(&header, word)) continue;
        const int32_t length = header.bodyLength + 4;
        if (at + length + 4 > n) continue;
        const uint32_t following = ReadBigEndian32(window + at + length);
        if (!SameStreamHeaders(word, following) || !DecodeFrameHeader(&next, following)) continue;

        const StreamHead head = ReadStreamHead(header, window + at, n - at, StreamKind::Unknown);
        const uint32_t offset = base + (uint32_t)at;
        if (!CbrGeometryHolds(head, stream->mp3Size, offset, length)) return false;
        // The arithmetic holds only when no frame is padded; a short stream of padded frames
        // still passes the tool's check. Its last frame shows whether the arithmetic holds.
        const int64_t last = (int64_t)offset + ((int64_t)head.tagFrames - 1) * length;
        uint8_t lastHeader[4];
        if (!ReadAt(stream->mp3, last, lastHeader, 4) ||
            !SameStreamHeaders(word, ReadBigEndian32(lastHeader)) ||
            !DecodeFrameHeader(&next, ReadBigEndian32(lastHeader)) ||
            next.bodyLength + 4 != length) {
            return false;
        }
        stream->firstWord = word;
        stream->first = header;
        stream->samplesPerFrame = SamplesPerFrame(header);
        stream->tagFrame = true;  // a constant-bitrate geometry always comes from a tag
        stream->tagFrames = head.tagFrames;
        stream->frameCount = (int32_t)head.tagFrames;
        stream->startDelay = head.startDelay;
        stream->endPadding = head.endPadding;
        stream->cbrFirstOffset = offset;
        stream->cbrFrameLength = length;
        return true;
    }
    return false;
}

}  // namespace

SeekStream::SeekStream() { InitializeCriticalSection(&lock); }

SeekStream::~SeekStream() {
    delete mp3;
    delete table;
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
        stream->hasIndexFile = true;
        stream->frameCount = index.frameCount;
        stream->startDelay = index.startDelay;
        stream->endPadding = index.endPadding;
        uint32_t firstOffset = 0;
        if (!stream->table->IsOpen() || !ReadFrameOffsets(*stream, 0, 1, &firstOffset)) {
            status = LUMOSEEK_ERR_READ;
        } else if (stream->table->GetSize() != kTableStart + 4 * (int64_t)index.frameCount + 8) {
            status = LUMOSEEK_ERR_STALE_INDEX;  // a count that does not fit the table written
        } else {
            status = ReadFirstFrame(stream, firstOffset);
        }
        if (status == LUMOSEEK_OK &&
            !StreamHeadFiguresPossible(stream->first, stream->startDelay, stream->endPadding)) {
            status = LUMOSEEK_ERR_STALE_INDEX;
        }
    } else if (!TakeCbrGeometry(stream)) {
        status = loaded == 1 ? LUMOSEEK_ERR_NO_INDEX : LUMOSEEK_ERR_STALE_INDEX;
    }
    DestroyIndexContents(&index);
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
    if (!stream.table) {
        for (int32_t i = 0; i < count; ++i) {
            offsets[i] = stream.cbrFirstOffset + (uint32_t)(first + i) * (uint32_t)stream.cbrFrameLength;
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
