// The stream scan: finds every MPEG audio frame of a file and works out the encoder delay,
// the end padding and the kind of bitrate from the Xing/Info tag and its LAME extension.
#include "mp3index/stream_scan.h"

#include <cstring>

#include "fileio/file_reader.h"
#include "mp3index/frame_header.h"
#include "mp3index/index_file.h"
#include "mp3index/run_flags.h"
#include "mp3index/scan_window.h"
#include "mp3index/seek_index.h"

namespace {

constexpr int32_t kMinLookAhead = 32;
constexpr int32_t kHeaderBytes = 4;
constexpr int32_t kMaxEncoderSamples = 3200;
constexpr int32_t kDecoderDelay = 529;
constexpr int32_t kLayer2Delay = 482;
constexpr int64_t kCbrSlack = 1024;

uint32_t ReadBigEndian32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

// Whether the header right behind the frame at `candidate` (described by `header`) belongs to the
// same stream and decodes; false when that header is not within the `available` bytes.
bool ConfirmedByNext(const FrameHeader &header, const uint8_t *candidate, int32_t available) {
    if (available < header.bodyLength + 8) return false;
    const uint32_t word = ReadBigEndian32(candidate);
    const uint32_t following = ReadBigEndian32(candidate + header.bodyLength + 4);
    FrameHeader next;
    return SameStreamHeaders(word, following) && DecodeFrameHeader(&next, following);
}

// Total length of a leading ID3v2 tag, or 0 when the bytes do not start one.
uint32_t Id3v2TagSize(const uint8_t *b) {
    if (b[0] != 'I' || b[1] != 'D' || b[2] != '3') return 0;
    if (b[3] == 0xFF || b[4] == 0xFF) return 0;
    if (b[6] >= 0x80 || b[7] >= 0x80 || b[8] >= 0x80 || b[9] >= 0x80) return 0;
    uint32_t size = ((uint32_t)b[6] << 21) + ((uint32_t)b[7] << 14) + ((uint32_t)b[8] << 7) +
                    (uint32_t)b[9] + 10;
    if (b[3] == 4 && (b[5] & 0x10)) size += 10;  // footer
    return size;
}

// What the Xing/Info tag of a Layer III first frame says. The tag lies at fixed distances
// from the frame start; when its bytes are not all in hand it counts as absent, so nothing is
// read beyond the data available.
struct TagInfo {
    bool present = false;
    bool info = false;
    uint32_t frames = 0;  // tag frame count plus one, or 0
    StreamKind kind = StreamKind::Unknown;
    int32_t delay = 0;
    int32_t padding = 0;
};

TagInfo ReadXingTag(const FrameHeader &header, const uint8_t *frame, int32_t available) {
    TagInfo tag;
    int32_t sideInfo;
    if (header.lsf == 0) {
        sideInfo = header.channels == 1 ? 17 : 32;
    } else {
        sideInfo = header.channels == 1 ? 9 : 17;
    }
    const int32_t start = 4 + sideInfo;
    if (available < start + 8) return tag;
    const uint8_t *t = frame + start;
    const bool xing = std::memcmp(t, "Xing", 4) == 0;
    const bool info = std::memcmp(t, "Info", 4) == 0;
    if (!xing && !info) return tag;

    const uint32_t flags = t[7] & 0x0Fu;
    int32_t extension = 8;
    if (flags & 1u) extension += 4;
    if (flags & 2u) extension += 4;
    if (flags & 4u) extension += 100;
    if (flags & 8u) extension += 4;
    if (available < start + extension + 24) return tag;  // the tag does not fit: no tag

    tag.present = true;
    tag.info = info;
    if (flags & 1u) tag.frames = ReadBigEndian32(t + 8) + 1u;
    const uint8_t *e = t + extension;
    if (info) {
        tag.kind = StreamKind::Cbr;
    } else if (e[5] == '.') {
        switch (e[9] & 15) {
            case 1: case 8: tag.kind = StreamKind::Cbr; break;
            case 2: case 9: tag.kind = StreamKind::Abr; break;
            case 3: case 4: case 5: case 6: tag.kind = StreamKind::Vbr; break;
            default: break;
        }
    }
    tag.delay = e[21] * 16 + (e[22] >> 4);
    tag.padding = (e[22] & 15) * 256 + e[23];
    return tag;
}

struct Scan {
    Scan(SeekIndex *i, FileReader *r, bool w, bool f)
        : index(i), reader(r), writeIndex(w), forceCbrIndex(f), window(r) {}
    SeekIndex *index;
    FileReader *reader;
    bool writeIndex;
    bool forceCbrIndex;
    ScanWindow window;
    FileWriter *writer = nullptr;
    IndexStamp stamp;  // what the header of the index file being written says of the MP3 file
};

// Delay, padding and kind from the first frame; true when the constant-bitrate geometry
// describes the whole file and the scan is complete.
bool HandleFirstFrame(Scan &scan, const FrameHeader &header, uint32_t frameOffset,
                      int32_t frameLength) {
    SeekIndex *index = scan.index;
    uint32_t tagFrames = 0;
    if (header.layer != 3) {
        index->startDelay += kLayer2Delay;
    } else {
        const int32_t samplesPerFrame = header.lsf == 1 ? 576 : 1152;
        index->startDelay = 0;
        index->streamKind = StreamKind::Unknown;
        const TagInfo tag = ReadXingTag(header, scan.window.Peek(), scan.window.Available());
        if (tag.present) {
            index->streamKind = tag.kind;
            tagFrames = tag.frames;
            index->endPadding = tag.padding > kMaxEncoderSamples ? 0 : tag.padding;
            index->startDelay = tag.delay;
            if (tag.delay > kMaxEncoderSamples) {
                index->startDelay = 0;
                index->endPadding = 0;
            }
        } else if (header.lsf == 0) {
            index->startDelay = -576;
        }
        // The tag frame itself decodes to silence, so it counts into the delay.
        index->startDelay += samplesPerFrame + kDecoderDelay;
        index->endPadding -= kDecoderDelay;
        if (index->endPadding < 0) index->endPadding = 0;
    }

    if (index->streamKind == StreamKind::Cbr && tagFrames != 0 && !scan.forceCbrIndex) {
        const int64_t rest =
            scan.reader->GetSize() - (int64_t)tagFrames * frameLength - (int64_t)frameOffset;
        if (rest >= 0 && rest <= kCbrSlack) {
            index->cbrFirstFrameOffset = (int32_t)frameOffset;
            index->cbrFrameLength = frameLength;
            index->frameCount = (int32_t)tagFrames;
            return true;
        }
    }

    if (scan.writeIndex) scan.writer = CreateIndexFile(index, &scan.stamp);
    return false;
}

}  // namespace

void ScanStream(SeekIndex *index, FileReader *reader, bool writeIndex) {
    index->startDelay = 0;
    index->endPadding = 0;
    index->outcome = IndexOutcome::InMemory;
    if (!reader || !reader->IsOpen()) {
        index->outcome = IndexOutcome::ReadError;
        return;
    }
    index->offsetTable.consumed = 0;
    index->offsetTable.buffer.Resize(0, false);
    reader->Seek(0);

    Scan scan(index, reader, writeIndex, ForceCbrIndex);
    ScanWindow &window = scan.window;
    bool firstRead = true;
    uint32_t frameOffset = 0;
    uint32_t reference = 0;
    bool firstFramePending = true;
    int32_t frameCount = 0;
    bool skippedSinceLastFrame = false;
    FrameHeader header;
    std::memset(&header, 0, sizeof header);

    for (;;) {
        // Until the first frame is found a candidate needs the look-ahead that its confirmation
        // and its tag are read from; after that only its own header has to be there, so that a
        // last frame as short as 24 bytes is still listed when all of it is in the file.
        const bool searchingFirst = reference == 0;
        if (window.EndOfInput() &&
            window.Available() < (searchingFirst ? kMinLookAhead + 1 : kHeaderBytes)) {
            break;
        }
        if (window.WantsRefill()) {
            window.Refill();
            if (firstRead) {
                firstRead = false;
                const uint32_t tagSize = window.Available() > 10 ? Id3v2TagSize(window.Peek()) : 0;
                if (tagSize != 0) {
                    frameOffset = tagSize;
                    reader->Seek(tagSize);
                    window.Restart(tagSize);
                    continue;
                }
            }
        }
        const int32_t available = window.Available();
        if (available < (searchingFirst ? kMinLookAhead : kHeaderBytes)) break;
        const uint8_t *candidate = window.Peek();
        const uint32_t word = ReadBigEndian32(candidate);

        bool accepted = false;
        if (searchingFirst) {
            // The first frame must be confirmed by a matching header right behind it.
            if (DecodeFrameHeader(&header, word) && ConfirmedByNext(header, candidate, available)) {
                reference = word;
            }
        }
        if (reference != 0 && SameStreamHeaders(word, reference) && DecodeFrameHeader(&header, word) &&
            available >= header.bodyLength + 4) {
            // A frame found only after skipping bytes may be a header pattern inside tag data
            // (a cover picture, an ID3v2 tag between joined files): like the first frame, it
            // counts only when the next frame's header confirms it.
            accepted = !skippedSinceLastFrame || ConfirmedByNext(header, candidate, available);
        }
        if (!accepted) {
            frameOffset += 1;
            window.Consume(1);
            skippedSinceLastFrame = true;
            continue;
        }
        skippedSinceLastFrame = false;

        const int32_t frameLength = header.bodyLength + 4;
        if (firstFramePending) {
            if (HandleFirstFrame(scan, header, frameOffset, frameLength)) {
                index->outcome = IndexOutcome::NotNeeded;
                return;
            }
            firstFramePending = false;
        }
        if (scan.writer) {
            AppendFrameOffset(scan.writer, frameOffset);
        } else {
            index->offsetTable.Append(&frameOffset, 4);
        }
        frameCount += 1;
        frameOffset += (uint32_t)frameLength;
        window.Consume(frameLength);
        reference = word;
    }

    // A read that failed ends the input early (or, in the overlapped modes, may have lost a
    // block), and a table of the frames seen would load later as if it described the whole
    // file: such a file keeps its count 0 and never loads; the next run scans again. So does one
    // whose MP3 file was replaced or rewritten while it was being scanned.
    const auto readFellShort = [&] {
        return reader->failed || window.InputEnd() < reader->GetSize();
    };
    if (scan.writer) {
        if (readFellShort()) {
            AbandonIndexFile(scan.writer);
            index->outcome = IndexOutcome::ReadError;
        } else if (!IndexStampHolds(index, reader, scan.stamp)) {
            AbandonIndexFile(scan.writer);
            index->outcome = IndexOutcome::Changed;
        } else if (FinishIndexFile(scan.writer, index, frameCount) != 0) {
            index->outcome = IndexOutcome::NotWritten;  // a write failed: the file does not load
        } else {
            index->outcome = IndexOutcome::Written;
        }
    } else {
        index->frameCount = frameCount;
        if (frameCount == 0) {
            index->outcome = readFellShort() ? IndexOutcome::ReadError : IndexOutcome::NoFrames;
        } else if (writeIndex) {
            index->outcome = IndexOutcome::NotWritten;  // the index file could not be created
        } else if (readFellShort()) {
            index->outcome = IndexOutcome::ReadError;
        }
    }
}
