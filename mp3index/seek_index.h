// The in-memory description of one MP3 file's frames, and the process-wide cache that hands out
// one shared, reference-counted SeekIndex per file name.
#pragma once

#include <cstdint>

#include "fileio/heap_buffer.h"
#include "mp3index/byte_queue.h"
#include "platform/platform.h"

class FileReader;
struct IndexWriteBehind;

// The kind of bitrate that the stream's Xing/Info tag and LAME extension declare.
enum class StreamKind : int32_t { Unknown = -1, Vbr = 0, Abr = 1, Cbr = 2 };

// How making sure of a file's index ended: the first four say how the index became ready, the
// others why it is not.
enum class IndexOutcome : int32_t {
    Loaded,     // an up-to-date index file was loaded
    Written,    // the stream was scanned and its index file written
    NotNeeded,  // a constant-bitrate stream whose tag describes it: positions are arithmetic
    InMemory,   // the stream was scanned without index files (useIndexFile false)
    NotWritten,  // the index file could not be created or written
    ReadError,   // a read failed part-way, or the input ended before the file's size
    Changed,     // the MP3 file was replaced or rewritten while it was scanned
    NoFrames,    // no MPEG audio frame was found
    TooLarge,    // 2 GiB or more: the index file's 32-bit stamp cannot describe it; not scanned
};

struct SeekIndex {
    explicit SeekIndex(const char *path);  // the constructor of the record; see DestroyIndex
    int32_t refCount = 0;
    CRITICAL_SECTION lock;
    StringBuffer name;
    int32_t frameCount = 0;
    int32_t frameTableOffset = 0;
    int32_t cbrFirstFrameOffset = 0;
    int32_t cbrFrameLength = 0;
    FileReader *indexReader = nullptr;
    ByteQueue offsetTable;
    int32_t startDelay = 0;
    int32_t endPadding = 0;
    StreamKind streamKind = StreamKind::Unknown;
    IndexOutcome outcome = IndexOutcome::InMemory;  // of the load or scan that filled this index
    // The MP3 file's size and time as the load of its index file found them, just before a scan
    // that follows it: the stamp of a new index file, without asking for them again.
    bool mp3StatusKnown = false;
    int64_t mp3Size = 0;
    int64_t mp3Mtime = 0;
    // Set by the caller before the scan: the scan then leaves the index file's writing to
    // WriteIndexBehind (index_file.h) and says here what to write.
    IndexWriteBehind *writeBehind = nullptr;
};

// Releases what the index owns and frees the object (allocated with new).
void DestroyIndex(SeekIndex *index);
// Releases what the index owns without freeing the object itself (the stack-held search key).
void DestroyIndexContents(SeekIndex *index);

extern CRITICAL_SECTION CacheLock;
extern PtrList IndexCache;

int CompareIndexNames(const void *a, const void *b);  // on SeekIndex* entries
// The shared index of the MP3 file at path (names equal but for ASCII case share one), with one
// reference held for the caller; never null. Only the first acquisition of a name fills it: from
// an up-to-date index file when useIndexFile is set, else, when a reader is given, by scanning
// the stream through it (writing a new index file when useIndexFile is set); an index that could
// not be filled describes no frames. Later acquisitions take it as it is. CacheLock is held
// throughout, so other acquisitions wait for a whole scan.
// With writeBehind, a scan leaves its index file to be written by WriteIndexBehind
// (writeBehind->due says whether there is one to write; until it is written the outcome is
// NotWritten).
SeekIndex *AcquireIndex(const char *path, FileReader *reader, bool useIndexFile,
                        IndexWriteBehind *writeBehind = nullptr);
// Whether an acquisition of path would take an index that is already held (names equal but for
// ASCII case share one).
bool IndexInCache(const char *path);
// Gives back the caller's reference; the last one unlinks and destroys the index (closing its
// index file). The caller must not use the index afterwards.
void ReleaseIndex(SeekIndex *index);
