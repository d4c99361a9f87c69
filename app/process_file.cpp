// The per-file run: one progress line per MP3 file, and its index made sure of.
#include "app/process_file.h"

#include <cstdio>
#include <memory>

#include "app/run_output.h"
#include "app/run_summary.h"
#include "app/vanished_entry.h"
#include "console/console_output.h"
#include "console/error_reason.h"
#include "fileio/file_reader.h"
#include "fileio/mp3_read_geometry.h"
#include "fileio/path_utf8.h"
#include "platform/file_identity.h"
#include "platform/system_cache.h"
#include "mp3index/index_file.h"
#include "mp3index/seek_index.h"

namespace {

// What a file's line ends with (nothing when its index is ready) and how the summary counts it.
// A new outcome gets its line here; the compiler asks for it.
struct FileReport {
    const char *reason;
    FileCategory category;
};

FileReport ReportFor(IndexOutcome outcome) {
    switch (outcome) {
        case IndexOutcome::Loaded: return {"", FileCategory::UpToDate};
        case IndexOutcome::Written: return {"", FileCategory::Indexed};
        case IndexOutcome::NotNeeded: return {"", FileCategory::NoIndexNeeded};
        case IndexOutcome::InMemory: return {"", FileCategory::WithoutIndex};  // no index files
        case IndexOutcome::NotWritten: return {"could not write index", FileCategory::WithoutIndex};
        case IndexOutcome::ReadError: return {"read error", FileCategory::WithoutIndex};
        case IndexOutcome::Changed: return {"changed while reading", FileCategory::WithoutIndex};
        case IndexOutcome::NoFrames: return {"no audio frames", FileCategory::WithoutIndex};
        case IndexOutcome::TooLarge: return {"too large", FileCategory::WithoutIndex};
    }
    return {"", FileCategory::WithoutIndex};
}

}  // namespace

int32_t ReportFileUpToDate(const char *path) {
    // A JSON line gives the file's frame count and delays, which only loading its index tells.
    if (RunOutputStyle == OutputStyle::Json) return ProcessFile(path, PathSource::Listing);
    StartFileLine(path);
    const FileReport report = ReportFor(IndexOutcome::Loaded);
    FileResult result;
    result.category = report.category;
    result.reason = report.reason;
    EndFileLine(result);
    return 0;
}

namespace {

// The open and the index of a file, without printing: a file that does not open (or has vanished)
// is described in file->result, else its index is acquired (scanned, and written unless
// writeBehind leaves that for later).
void OpenAndIndex(const char *path, PathSource source, FileReader *reader,
                  IndexWriteBehind *writeBehind, ProcessedFile *file) {
    FileResult &result = file->result;
    if (!reader->IsOpen() && source == PathSource::Listing &&
        EntryVanished(path, reader->OpenError())) {
        // Listed a moment ago and gone now: no file to count, and no error of the run.
        result.vanished = true;
        result.reason = "vanished";
    } else if (!reader->IsOpen()) {
        file->openErrorCode = reader->OpenError();
        result.openError = ErrorReason(reader->OpenError());
        snprintf(file->openError, sizeof file->openError, "error opening (%s)",
                 result.openError);
        result.reason = file->openError;
        result.category = FileCategory::NotOpened;
        file->errors = 1;
    } else {
        // Whether the index was loaded, built or could not be made, the file is done with:
        // only a file that does not open is an error of the run. The user is still told why
        // a file has no index.
        file->index = AcquireIndex(path, reader, true, writeBehind);
        result.bytesScanned = reader->position;
    }
}

// The end of the file's line (its start is printed), its count; releases the index.
int32_t EndProcessedLine(ProcessedFile *file) {
    FileResult &result = file->result;
    if (file->index != nullptr) {
        const FileReport report = ReportFor(file->index->outcome);
        result.reason = report.reason;
        result.category = report.category;
        result.index = file->index;
    }
    EndFileLine(result);
    if (file->index != nullptr) ReleaseIndex(file->index);
    file->index = nullptr;
    return file->errors;
}

}  // namespace

int32_t ProcessFile(const char *path, PathSource source) {
    StartFileLine(path);
    // The line shows while the file is being scanned, which may take a while.
    OutFlush();
    // Every MP3 file is read once, front to back: keep read-ahead blocks in flight ahead of the
    // scan, past the system cache (geometry in fileio/mp3_read_geometry.h).
    FileReader reader(path, kMp3ReadMode, kMp3ReadBlockSize, kMp3ReadBlockCount, kNoMemoryHold);
    ProcessedFile file;
    OpenAndIndex(path, source, &reader, nullptr, &file);
    return EndProcessedLine(&file);  // the reader closes the file after this, once its reads
                                     // in flight have ended
}

void ProcessFileQuietly(const char *path, PathSource source, FileReader *openedAhead,
                        bool noIndexFileToLoad, ProcessedFile *file) {
    file->path = path;
    file->writeBehind.noIndexFileToLoad = noIndexFileToLoad;
    file->openedAhead = openedAhead;
    // A file not read ahead is read as ProcessFile reads it, and closed here on this thread
    // once its scan is over (its read-ahead blocks belong to this thread's ring).
    std::unique_ptr<FileReader> ownReader;
    FileReader *reader = openedAhead;
    if (reader == nullptr) {
        ownReader.reset(new FileReader(path, kMp3ReadMode, kMp3ReadBlockSize, kMp3ReadBlockCount,
                                       kNoMemoryHold));
        reader = ownReader.get();
    }
    OpenAndIndex(path, source, reader, &file->writeBehind, file);
}

void FinishProcessedFile(ProcessedFile *file) {
    if (file->writeBehind.due) {
        file->writeDeferred = !WriteIndexBehind(file->index, file->writeBehind, false);
    }
    delete file->openedAhead;
    file->openedAhead = nullptr;
}

void RetryProcessedFile(ProcessedFile *file) {
    if (!file->writeDeferred) return;
    WriteIndexBehind(file->index, file->writeBehind, true);
    file->writeDeferred = false;
}

int32_t PrintProcessedFile(ProcessedFile *file) {
    StartFileLine(file->path.c_str());
    return EndProcessedLine(file);
}

FileReader *ReadMp3FileAhead(const char *path, OpenFileTimes *times) {
    // Opened with the share mode of the turn's own open, and read whole into memory (never
    // mapped: a mapping would read on the turn's thread). The times are taken before the read,
    // so that a write during it shows at the turn.
    std::unique_ptr<FileReader> reader(new FileReader(path, ReadMode::Sync, 0, 0, kNoMemoryHold));
    if (!reader->IsOpen()) return nullptr;
    const OpenFileTimes before = TimesOfOpenFile(reader.get());
    if (!before.known || !reader->HoldWhole((uint32_t)kMaxReadAheadFile + 1)) return nullptr;
    // Asked again after the read: a write during it shows here, and on a network file system the
    // answer is then fresh in the client's cache, where the turn's own question finds it.
    *times = TimesOfOpenFile(reader.get());
    if (!times->known || times->lastWrite != before.lastWrite || times->change != before.change) {
        return nullptr;
    }
    return reader.release();
}

bool ReadAheadStillHolds(const char *path, FileReader *reader, const OpenFileTimes &times) {
    const OpenFileTimes now = TimesOfOpenFile(reader);
    FileIdentity atPath, opened;
    return now.known && now.lastWrite == times.lastWrite && now.change == times.change &&
           FileIdentityUtf8(path, &atPath) && GetFileIdentityOfHandle(reader->handle, &opened) &&
           SameFileIdentity(atPath, opened);
}

bool ReadMp3FileIntoCache(const char *path) {
    // Opened as the turn opens it, so that the same file is read; a synchronous reader without
    // a buffer of its own only opens it and knows its size.
    FileReader reader(path, ReadMode::Sync, 0, 0, kNoMemoryHold);
    if (!reader.IsOpen() || reader.size <= 0 || reader.size > kMaxFileReadIntoCache) return false;
    return ReadIntoSystemCache(reader.handle) != FALSE;
}

void ForgetMp3FileInCache(const char *path) {
    FileReader reader(path, ReadMode::Sync, 0, 0, kNoMemoryHold);
    if (reader.IsOpen()) ForgetCachedData(reader.handle);
}
