// Runs the stream scan on real files through a real FileReader, and reads back what it left:
// the in-memory offset table or the index file next to the MP3 file.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fileio/file_reader.h"
#include "mp3index/seek_index.h"
#include "tests/index_file_contents.h"

// The reader set-ups the tool uses: overlapped read-ahead (as ProcessFile opens MP3 files) and
// plain synchronous reads.
struct ReaderSetup {
    const char *name;
    ReadMode mode;
    int32_t blockSize, blockCount;
    bool withoutRing;  // overlapped calls complete at once, as where io_uring is missing
};
extern const ReaderSetup kToolReader;  // as ProcessFile opens MP3 files
// Blocks far smaller than the files, so that frames and chunks straddle block boundaries.
extern const ReaderSetup kSmallBlockReader;
extern const ReaderSetup kSyncReader;  // synchronous
// Synchronous without a buffer: nothing for the scan to look into, so it copies every byte.
extern const ReaderSetup kUnbufferedSyncReader;
extern const ReaderSetup kToolReaderWithoutRing;  // kToolReader on the POSIX fallback path
inline void PrintTo(const ReaderSetup &setup, std::ostream *out) { *out << setup.name; }

struct ScanOutcome {
    int32_t frameCount = 0;
    int32_t startDelay = 0;
    int32_t endPadding = 0;
    StreamKind streamKind = StreamKind::Vbr;
    int32_t cbrFirstFrameOffset = 0;
    int32_t cbrFrameLength = 0;
    int32_t frameTableOffset = 0;
    bool indexReaderOpen = false;
    std::vector<uint32_t> memoryOffsets;  // offsetTable
};

// Scans the file at path into a fresh SeekIndex (not through the cache) and describes it.
ScanOutcome ScanFile(const std::string &path, const ReaderSetup &setup, bool writeIndex);

std::string IndexPathOf(const std::string &mp3Path);  // "<mp3>.lumoindex"
bool FileExists(const std::string &path);
