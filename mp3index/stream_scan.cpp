// The stream scan: finds every MPEG audio frame of a file and works out the encoder delay,
// the end padding and the kind of bitrate from the Xing/Info tag and its LAME extension.
#include "mp3index/stream_scan.h"

#include <cstring>

#include "fileio/file_reader.h"
#include "mp3index/audio_data_end.h"
#include "mp3index/byte_order.h"
#include "mp3index/frame_header.h"
#include "mp3index/index_file.h"
#include "mp3index/run_flags.h"
#include "mp3index/scan_window.h"
#include "mp3index/seek_index.h"
#include "mp3index/stream_head.h"

namespace {

constexpr int32_t kMinLookAhead = 32;
constexpr int32_t kHeaderBytes = 4;
// The index file stamps a file's size in 32 bits, and the file system's stat refuses the size of
// a larger file: its index could never be loaded, so such a file is not scanned at all.
constexpr int64_t kLargestIndexedSize = 0x7FFFFFFF;


// Whether the header right behind the frame at `candidate` (described by `header`) belongs to the
// same stream and decodes; false when that header is not within the `available` bytes.
bool ConfirmedByNext(const FrameHeader &header, const uint8_t *candidate, int32_t available) {
    if (available < header.bodyLength + 8) return false;
    const uint32_t word = ReadBigEndian32(candidate);
    const uint32_t following = ReadBigEndian32(candidate + header.bodyLength + 4);
    FrameHeader next;
    return SameStreamHeaders(word, following) && DecodeFrameHeader(&next, following);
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
    // Where the audio data ends, before any trailing tags; looked up the first time a frame
    // after skipped bytes needs it. -1 when it could not be read.
    bool audioEndKnown = false;
    int64_t audioEnd = -1;
};

// Finds where the audio data ends, then puts the reader and the window back at `candidate`.
void LookUpAudioEnd(Scan &scan, uint32_t candidate) {
    scan.audioEndKnown = true;
    // After a failed read the input is cut short anyway (and a seek would forget the failure).
    if (scan.reader->failed) return;
    scan.audioEnd = AudioDataEnd(scan.reader, scan.reader->GetSize());
    scan.reader->Seek(candidate);
    scan.window.Restart(candidate);
}

// Delay, padding and kind from the first frame; true when the constant-bitrate geometry
// describes the whole file and the scan is complete.
bool HandleFirstFrame(Scan &scan, const FrameHeader &header, uint32_t frameOffset,
                      int32_t frameLength) {
    SeekIndex *index = scan.index;
    const StreamHead head = ReadStreamHead(header, scan.window.Peek(), scan.window.Available(),
                                           index->streamKind);
    index->startDelay = head.startDelay;
    index->endPadding = head.endPadding;
    index->streamKind = head.kind;

    if (!scan.forceCbrIndex &&
        CbrGeometryHolds(head, scan.reader->GetSize(), frameOffset, frameLength)) {
        index->cbrFirstFrameOffset = (int32_t)frameOffset;
        index->cbrFrameLength = frameLength;
        index->frameCount = (int32_t)head.tagFrames;
        return true;
    }

    if (scan.writeIndex && index->writeBehind != nullptr) {
        // The stamp is taken where the file would be created; the file is written later.
        StampOfMp3File(index, &scan.stamp);
        index->writeBehind->due = true;
    } else if (scan.writeIndex) {
        scan.writer = CreateIndexFile(index, &scan.stamp);
    }
    return false;
}

void ListFrame(Scan &scan, uint32_t frameOffset) {
    if (scan.writer) {
        AppendFrameOffset(scan.writer, frameOffset);
    } else {
        scan.index->offsetTable.Append(&frameOffset, 4);
    }
}

// The common case, once a frame was accepted: frames that follow each other directly, each
// accepted when its header belongs to the stream, decodes and its whole frame is in the window.
// Lists them while the window holds no less than it guarantees (so that no refill is due) and
// stops at the first frame that needs any other decision, which the full loop then takes as it
// would have. Returns the count listed.
int32_t ListFollowingFrames(Scan &scan, uint32_t *frameOffset, uint32_t *reference) {
    ScanWindow &window = scan.window;
    int32_t listed = 0;
    while (!window.WantsRefill()) {
        const int32_t available = window.Available();
        if (available < kHeaderBytes) break;
        const uint32_t word = ReadBigEndian32(window.Peek());
        const int32_t frameLength = FrameLengthOfHeader(word);
        if (frameLength == 0 || available < frameLength || !SameStreamHeaders(word, *reference)) {
            break;
        }
        ListFrame(scan, *frameOffset);
        listed += 1;
        *frameOffset += (uint32_t)frameLength;
        window.Consume(frameLength);
        *reference = word;
    }
    return listed;
}

void RunScan(SeekIndex *index, FileReader *reader, bool writeIndex, bool forceCbrIndex);

}  // namespace

void ScanStream(SeekIndex *index, FileReader *reader, bool writeIndex) {
    RunScan(index, reader, writeIndex, ForceCbrIndex);
}

void ScanStreamInMemory(SeekIndex *index, FileReader *reader, bool listEveryFrame) {
    RunScan(index, reader, false, listEveryFrame);
}

namespace {

void RunScan(SeekIndex *index, FileReader *reader, bool writeIndex, bool forceCbrIndex) {
    index->startDelay = 0;
    index->endPadding = 0;
    index->outcome = IndexOutcome::InMemory;
    if (!reader || !reader->IsOpen()) {
        index->outcome = IndexOutcome::ReadError;
        return;
    }
    index->offsetTable.consumed = 0;
    index->offsetTable.buffer.Resize(0, false);
    if (reader->GetSize() > kLargestIndexedSize) {
        index->outcome = IndexOutcome::TooLarge;
        return;
    }
    reader->Seek(0);

    Scan scan(index, reader, writeIndex, forceCbrIndex);
    // What the open file says of its last write and change, to tell at the end whether it was
    // rewritten meanwhile.
    scan.stamp.opened = TimesOfOpenFile(reader);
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
        if (!firstFramePending && !skippedSinceLastFrame) {
            frameCount += ListFollowingFrames(scan, &frameOffset, &reference);
        }
        // Until the first frame is found a candidate needs the look-ahead that its confirmation
        // and its tag are read from; after that only its own header has to be there, so that a
        // last frame as short as 24 bytes is still listed when all of it is in the file. The
        // bound is the same wherever the candidate stands, at the end of the input too.
        const bool searchingFirst = reference == 0;
        const int32_t needed = searchingFirst ? kMinLookAhead : kHeaderBytes;
        if (window.EndOfInput() && window.Available() < needed) break;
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
        if (available < needed) break;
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
            // counts only when the next frame's header confirms it, or when it is the last frame
            // of the audio: it ends exactly where the file or its trailing tags begin.
            accepted = !skippedSinceLastFrame || ConfirmedByNext(header, candidate, available);
            if (!accepted) {
                if (!scan.audioEndKnown) {
                    LookUpAudioEnd(scan, frameOffset);
                    continue;  // the same candidate again, in the window refilled from it
                }
                accepted = (int64_t)frameOffset + header.bodyLength + 4 == scan.audioEnd;
            }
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
        ListFrame(scan, frameOffset);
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
    IndexWriteBehind *behind = index->writeBehind;
    const bool writtenBehind = scan.writeIndex && behind != nullptr && behind->due;
    if (writtenBehind || scan.writer) {
        const bool fellShort = readFellShort();
        const bool stampHolds = !fellShort && IndexStampHolds(index, reader, scan.stamp);
        if (scan.writer) {
            EndIndexFile(scan.writer, index, fellShort, stampHolds, frameCount);
        } else {
            // What EndIndexFile will decide once WriteIndexBehind writes the file.
            behind->readFellShort = fellShort;
            behind->stampHolds = stampHolds;
            behind->frameCount = frameCount;
            behind->stamp = scan.stamp;
            index->outcome = IndexOutcome::NotWritten;  // until it is written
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

}  // namespace
