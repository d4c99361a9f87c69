// The seek-index side file: its name, writing and loading.
//   0 "LIDX" | 4 MP3 mtime (low 32 bits) | 8 MP3 size | 12 frame count N
//   16 N frame offsets | 16+4N start delay | 20+4N end padding   (all 32-bit little-endian)
#pragma once

#include <cstdint>

class FileReader;
class FileWriter;
struct SeekIndex;

typedef void (*IndexPathHookFn)(const char *mp3Path, char *output, int32_t capacity,
                                bool forWriting, const char *extension);
extern IndexPathHookFn IndexPathHook;

extern const char IndexFileExtension[];  // ".lumoindex"
// Room for an index path with its terminating zero: a longer path is never used.
constexpr int32_t kIndexPathCapacity = 2016;

void BuildIndexPath(const char *mp3Path, char *output, int32_t capacity, bool forWriting,
                    const char *extension);
// The index path as BuildIndexPath forms it in subdirectory mode, without making a directory:
// beside the MP3 file when an index file already lies there (`directoryLength` 0), else in the
// peaks directory beside it (`directoryLength` the length of the directory part). False, with an
// empty output, when it does not fit `capacity`.
bool SubdirIndexPath(const char *mp3Path, char *output, int32_t capacity, const char *extension,
                     int32_t *directoryLength);
// 0 loaded, 1 MP3 not stat-able or index file not openable, -1 invalid or stale.
int32_t LoadIndexFile(SeekIndex *index);
// LoadIndexFile from a given index path (null: no usable path, result 1).
int32_t LoadIndexFileAt(SeekIndex *index, const char *indexPath);
// Whether LoadIndexFile would load the MP3 file's index file now: the same verdict, on an index
// of its own that is dropped again, without reading the trailer, and no peaks/ directory made
// for it. Safe on any thread while the index path rules (the hook, SubdirMode) stay as they are.
bool IndexFileLoads(const char *mp3Path);
// The same for an MP3 file of the given size and modification time (as StatUtf8 gives them).
bool IndexFileLoads(const char *mp3Path, int64_t mp3Size, int64_t mp3Mtime);
// What the open MP3 file says of its last write and its last change (that of its data or of its
// description: a rewrite that puts the old modification time back still moves it), in the finest
// units the system keeps. Not known when the system does not say.
struct OpenFileTimes {
    bool known = false;
    int64_t lastWrite = 0;
    int64_t change = 0;
};
OpenFileTimes TimesOfOpenFile(FileReader *reader);

// The MP3 file's modification time and size as the header of an index file records them (whole
// seconds), and the times of the open file when the scan began.
struct IndexStamp {
    int64_t mtime = 0;
    int64_t size = 0;
    OpenFileTimes opened;
};

// The MP3 file's size and time, as the header of its index file records them (all 0 when the
// file cannot be asked).
void StampOfMp3File(const SeekIndex *index, IndexStamp *stamp);

// A scan may leave the writing of its index file to the caller (SeekIndex::writeBehind), who can
// have it done later, on another thread, while the next file is scanned. The frames stay listed in
// the index; the scan's verdicts on its reading and on the MP3 file are kept here.
struct IndexWriteBehind {
    // Set by the caller: a check made just before found no index file that loads, and none can
    // have been written since: the scan starts without looking for one.
    bool noIndexFileToLoad = false;
    bool due = false;            // the scan found frames that an index file lists
    bool readFellShort = false;  // a read failed or the input ended early
    bool stampHolds = false;     // IndexStampHolds at the end of the scan
    int32_t frameCount = 0;
    IndexStamp stamp;            // taken where the scan would have created the file
};
// Writes the index file that a scan left behind, byte for byte as the scan would have written
// it, and sets the index's outcome, count and table offset as the scan would have. Touches only
// the index and the file system: safe on another thread while nobody else uses the index.
// Unless lastTry, a file that cannot be created for want of descriptors or memory is left as it
// was, and false says so: the caller tries again once it has given some back.
bool WriteIndexBehind(SeekIndex *index, const IndexWriteBehind &behind, bool lastTry);

// Creates the index file and writes its header; null when it cannot be created. The stamp
// written is also stored in `stamp` when given, for IndexStampHolds at the end of the scan.
FileWriter *CreateIndexFile(SeekIndex *index, IndexStamp *stamp = nullptr);
void AppendFrameOffset(FileWriter *writer, uint32_t offset);
// Writes the trailer, patches the count and closes the file: 0 when every write reached it, the
// index then describing the file as a load of it would (count, table offset; delay and padding
// are the index's own), without an open reader: the table is in the file. -1 when a write was
// lost: the file then never loads.
int32_t FinishIndexFile(FileWriter *writer, SeekIndex *index, int32_t frameCount);
// Closes an index file whose table is known to be incomplete (the MP3 file could not be read to
// its end): the frame count stays 0, so the file never loads.
void AbandonIndexFile(FileWriter *writer);
// Ends the index file of a scan as its verdicts say, and sets the index's outcome: abandoned when
// the read fell short (ReadError) or the MP3 file changed under the scan (Changed, stampHolds
// false), else finished (Written, or NotWritten when a write was lost).
void EndIndexFile(FileWriter *writer, SeekIndex *index, bool readFellShort, bool stampHolds,
                  int32_t frameCount);
// Whether the stamp of the index file being written still describes the file the scan read, and
// the open file's times are still those it had when the scan began.
bool IndexStampHolds(const SeekIndex *index, FileReader *scanned, const IndexStamp &stamp);
