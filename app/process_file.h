// The per-file run and the recursive directory walk; each returns the errors it met.
#pragma once

#include <cstdint>
#include <string>

#include "app/run_output.h"
#include "mp3index/index_file.h"

class FileReader;
struct SeekIndex;

// Where a path came from. A file or directory that the user named must be there; one that a
// directory listing showed may have been removed since (a music manager tidying up during a long
// run): that is no error, and its line says so.
enum class PathSource { Argument, Listing };

int32_t ProcessFile(const char *path, PathSource source = PathSource::Argument);
// What ProcessFile prints, counts and returns for a file that opens and whose index file loads,
// for a file that was found so just before its turn (check_ahead.h).
int32_t ReportFileUpToDate(const char *path);
int32_t ScanDirectory(const char *path);
// The directories named one after the other on the command line, walked in that order;
// endsTheRun: the last of them is the run's last path (for the status line).
int32_t ScanDirectories(const char *const *paths, int32_t count, bool endsTheRun);

// A file processed in three steps, so that on a slow file system the next files can be scanned
// while this one's index file is written (check_ahead.cpp):
//   ProcessFileQuietly   main thread: opens the file (or takes a reader opened ahead), loads or
//                        scans its index, prints nothing;
//   FinishProcessedFile  any thread: writes the index file that the scan left behind and closes
//                        the MP3 file when it was opened ahead;
//   PrintProcessedFile   main thread, in walk order: the file's line and counts, as ProcessFile
//                        prints them; releases the index.
struct ProcessedFile {
    std::string path;
    FileResult result;
    SeekIndex *index = nullptr;
    IndexWriteBehind writeBehind;
    FileReader *openedAhead = nullptr;  // owned; closed by FinishProcessedFile
    int32_t errors = 0;
    uint32_t openErrorCode = 0;  // why the file did not open (the system's error), 0 when it did
    // FinishProcessedFile could not create the index file for want of descriptors or memory:
    // PrintProcessedFile tries once more, after the lines before it have given theirs back.
    bool writeDeferred = false;
    char openError[80] = "";
    // Whether FinishProcessedFile has anything to do (else the file can be printed at once).
    bool NeedsFinishing() const { return writeBehind.due || openedAhead != nullptr; }
};
// noIndexFileToLoad: see IndexWriteBehind.
void ProcessFileQuietly(const char *path, PathSource source, FileReader *openedAhead,
                        bool noIndexFileToLoad, ProcessedFile *file);
void FinishProcessedFile(ProcessedFile *file);
// The last try of a write that FinishProcessedFile deferred (see writeDeferred).
void RetryProcessedFile(ProcessedFile *file);
int32_t PrintProcessedFile(ProcessedFile *file);

// Whether workers read MP3 files ahead of their turns. On Windows the share mode of an open file
// keeps other programs from writing it, and a file read ahead would be held so from its check to
// the end of its turn, far longer than the serial walk holds it: there the turn reads the file.
#ifdef _WIN32
constexpr bool kReadMp3FilesAhead = false;
#else
constexpr bool kReadMp3FilesAhead = true;
#endif
// The MP3 file read whole into memory ahead of its turn, for ProcessFileQuietly: null when it is
// larger than kMaxReadAheadFile, does not open or cannot be read whole (its turn then opens it).
// `times` are those of the open file before it was read.
constexpr int64_t kMaxReadAheadFile = 16 * 1024 * 1024;
FileReader *ReadMp3FileAhead(const char *path, OpenFileTimes *times);
// Whether a file read ahead is still what its turn would read: the path leads to the file that
// was read, and it has not been written since (its times are still `times`).
bool ReadAheadStillHolds(const char *path, FileReader *reader, const OpenFileTimes &times);

// A file read into the system cache ahead of its turn, for a cold local disk that reads several
// files at once faster than one after the other (check_ahead.cpp): the turn then finds its data
// in the cache and reads it from there. True when it was read from the disk, and
// ForgetMp3FileInCache may follow its turn. False when it was not: not readable, larger than
// kMaxFileReadIntoCache (its turn reads it past the cache at the disk's pace), cached already,
// or where the system cannot do this.
constexpr int64_t kMaxFileReadIntoCache = 32 * 1024 * 1024;
bool ReadMp3FileIntoCache(const char *path);
// Lets the system cache drop what ReadMp3FileIntoCache read of the file.
void ForgetMp3FileInCache(const char *path);
