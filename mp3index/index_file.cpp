// The index side file: where it lies, how it is written, and when an existing one still
// describes its MP3 file.
#include "mp3index/index_file.h"

#include <cstring>

#include "fileio/file_reader.h"
#include "fileio/file_writer.h"
#include "fileio/path_separator.h"
#include "fileio/path_utf8.h"
#include "mp3index/byte_order.h"
#include "mp3index/run_flags.h"
#include "mp3index/seek_index.h"

IndexPathHookFn IndexPathHook = BuildIndexPath;
const char IndexFileExtension[] = ".lumoindex";

namespace {

constexpr int32_t kPathBufferSize = 2048;
constexpr int32_t kHeaderSize = 16;
constexpr int64_t kTimeTolerance = 5;  // seconds, exclusive
constexpr int64_t kOneHour = 3600;     // a daylight-saving shift of the stored time

void FormatIndexPath(const char *mp3Path, char *output, int32_t capacity, const char *extension,
                     bool makeDirectory);

// Builds the index path of an MP3 file; false when there is none to use (it did not fit its
// buffer, and a cut path would name some other file). Without makeDirectory the default path
// leaves a missing peaks/ directory missing (an index file cannot be in it then either).
bool IndexPath(const char *mp3Path, char *output, bool forWriting, bool makeDirectory = true) {
    output[0] = '\0';
    if (IndexPathHook == BuildIndexPath && !makeDirectory) {
        FormatIndexPath(mp3Path, output, kIndexPathCapacity, IndexFileExtension, false);
        return output[0] != '\0';
    }
    if (IndexPathHook) {
        IndexPathHook(mp3Path, output, kIndexPathCapacity, forWriting, IndexFileExtension);
        return output[0] != '\0';
    }
    return FormatBounded(output, kPathBufferSize, "%s.lumoindex", mp3Path);
}


bool CloseInTime(uint32_t stored, int64_t mtime) {
    const int64_t d = (int32_t)(stored - (uint32_t)mtime);
    auto within = [](int64_t v) { return v > -kTimeTolerance && v < kTimeTolerance; };
    return within(d) || within(d - kOneHour) || within(d + kOneHour);
}

// Whether an index file whose first bytes are `header` and whose size is `indexSize` describes
// the MP3 file of the given size and modification time: it has a table (a count, and room for
// the table and the trailer), and its stamp is that size and a time close to that one.
bool HeaderDescribes(const uint8_t *header, int64_t indexSize, int64_t mp3Size, int64_t mp3Mtime) {
    if (std::memcmp(header, "LIDX", 4) != 0) return false;
    const uint32_t storedTime = ReadLittleEndian32(header + 4);
    const uint32_t storedSize = ReadLittleEndian32(header + 8);
    const uint32_t count = ReadLittleEndian32(header + 12);
    const int64_t trailerAt = kHeaderSize + 4 * (int64_t)count;
    return count != 0 && indexSize >= trailerAt + 8 && storedSize == (uint32_t)mp3Size &&
           CloseInTime(storedTime, mp3Mtime);
}

void DestroyIndexReader(SeekIndex *index) {
    delete index->indexReader;
    index->indexReader = nullptr;
}

}  // namespace

bool SubdirIndexPath(const char *mp3Path, char *output, int32_t capacity, const char *extension,
                     int32_t *directoryLength) {
    *directoryLength = 0;
    if (capacity <= 0 || !JoinBounded(output, (uint64_t)capacity, mp3Path, extension)) {
        output[0] = '\0';
        return false;
    }
    // An index file that already lies next to the MP3 file keeps being used.
    StatRecord record;
    std::memset(&record, 0, sizeof record);
    if (StatUtf8(output, &record) == 0) return true;

    output[0] = '\0';
    bool whole;
    const int cut = LastPathSeparator(mp3Path, (int)std::strlen(mp3Path));
    if (cut >= 0) {
        whole = FormatBounded(output, (uint64_t)capacity, "%.*s%s", cut, mp3Path,
                              LUMO_PATH_SEPARATOR_TEXT "peaks");
    } else {
        // A bare file name. Windows roots the directory at the current drive; on POSIX that
        // would be the root of the file system, so the directory goes into the current one.
        whole = AppendFormatBounded(output, capacity, "%s",
                                    kPathSeparator == '\\' ? "\\peaks" : "peaks");
    }
    *directoryLength = (int32_t)std::strlen(output);
    whole = whole && AppendFormatBounded(output, capacity, LUMO_PATH_SEPARATOR_TEXT "%s%s",
                                         mp3Path + cut + 1, extension);
    if (!whole) output[0] = '\0';
    return whole;
}

void BuildIndexPath(const char *mp3Path, char *output, int32_t capacity, bool forWriting,
                    const char *extension) {
    (void)forWriting;
    FormatIndexPath(mp3Path, output, capacity, extension, true);
}

namespace {

void FormatIndexPath(const char *mp3Path, char *output, int32_t capacity, const char *extension,
                     bool makeDirectory) {
    if (capacity <= 0) return;
    // A path that does not fit comes back empty, never cut: cut short, it would name some other
    // file (even the MP3 file itself), which the index would then replace.
    if (!JoinBounded(output, (uint64_t)capacity, mp3Path, extension)) {
        output[0] = '\0';
        return;
    }
    if (!SubdirMode) return;

    int32_t directoryEnd = 0;
    // No directory is made for an index file that cannot be there, nor for one beside the file.
    if (!SubdirIndexPath(mp3Path, output, capacity, extension, &directoryEnd)) return;
    if (!makeDirectory || directoryEnd == 0) return;
    output[directoryEnd] = '\0';
    MakeDirectoryUtf8(output, nullptr);  // an existing directory is fine; failure shows later
    output[directoryEnd] = kPathSeparator;
}

}  // namespace

int32_t LoadIndexFile(SeekIndex *index) {
    char path[kPathBufferSize];
    const bool havePath = IndexPath(index->name.CStr(), path, false);
    return LoadIndexFileAt(index, havePath ? path : nullptr);
}

bool IndexFileLoads(const char *mp3Path, int64_t mp3Size, int64_t mp3Mtime) {
    char path[kPathBufferSize];
    if (!IndexPath(mp3Path, path, false, false)) return false;
    // The header alone, read straight into place: an up-to-date run makes this check for every
    // file, and neither an index object nor a read buffer is needed for it (nor the trailer: a
    // file long enough to hold one loads whatever the trailer says). Each request it makes keeps
    // a rule: the open; the status of the open file, whose type (a directory or a FIFO named
    // like an index file is no index file) and size (a table cut short never loads) the verdict
    // needs; the share mark, without which a second run could start rewriting the file while
    // this one reads it; the read of 16 bytes; the close.
    FileReader reader(path, ReadMode::Sync, 0, 0, kNoMemoryHold);
    uint8_t header[kHeaderSize];
    return reader.IsOpen() && reader.Read(header, kHeaderSize) == kHeaderSize &&
           HeaderDescribes(header, reader.GetSize(), mp3Size, mp3Mtime);
}

bool IndexFileLoads(const char *mp3Path) {
    StatRecord record;
    std::memset(&record, 0, sizeof record);
    if (StatUtf8(mp3Path, &record) != 0) return false;
    return IndexFileLoads(mp3Path, record.st_size, record.st_mtime);
}

int32_t LoadIndexFileAt(SeekIndex *index, const char *indexPath) {
    StatRecord record;
    std::memset(&record, 0, sizeof record);
    if (StatUtf8(index->name.CStr(), &record) != 0) return 1;
    index->mp3StatusKnown = true;
    index->mp3Size = record.st_size;
    index->mp3Mtime = record.st_mtime;
    if (index->indexReader) DestroyIndexReader(index);
    if (!indexPath) return 1;  // as if no index file existed: none can be written there either
    // One synchronous 8 KiB buffer (512 is rounded up): the header, then the trailer.
    index->indexReader = new FileReader(indexPath, ReadMode::Sync, 512, 1, kNoMemoryHold);
    FileReader *reader = index->indexReader;
    if (!reader->IsOpen()) {
        DestroyIndexReader(index);
        return 1;
    }

    index->frameTableOffset = 0;
    int32_t result = -1;
    uint8_t header[kHeaderSize];
    if (reader->Read(header, kHeaderSize) == kHeaderSize &&
        HeaderDescribes(header, reader->GetSize(), record.st_size, record.st_mtime)) {
        const uint32_t count = ReadLittleEndian32(header + 12);
        uint8_t trailer[8];
        if (!reader->Seek(kHeaderSize + 4 * (int64_t)count) && reader->Read(trailer, 8) == 8) {
            index->startDelay = (int32_t)ReadLittleEndian32(trailer);
            index->endPadding = (int32_t)ReadLittleEndian32(trailer + 4);
        }
        index->frameCount = (int32_t)count;
        index->frameTableOffset = kHeaderSize;
        result = 0;
    }

    // The file stays open only while it has a table worth reading from.
    if (index->frameTableOffset == 0 || index->frameCount < 2 || result != 0) {
        DestroyIndexReader(index);
    }
    return result;
}

namespace {

// The index file opened for writing, created or emptied; null when that fails.
FileWriter *OpenIndexFileForWriting(SeekIndex *index) {
    char path[kPathBufferSize];
    if (!IndexPath(index->name.CStr(), path, true)) return nullptr;

    // Gathered in one 64 KiB block, which holds the whole file of a song of up to about six
    // minutes, and written with plain positioned writes: write-behind would only add the cost of
    // handing each block to the system and collecting it. The file is created or emptied and
    // nobody else may write it meanwhile.
    constexpr int32_t kBlockSize = 65536;
    constexpr int32_t kBlocks = 1;
    constexpr bool kAppend = false;
    constexpr bool kShareWrite = false;
    FileWriter *writer = new FileWriter(path, WriteMode::Buffered, kBlockSize, kBlocks, kBlocks,
                                        kAppend, kShareWrite);
    if (!writer->IsOpen()) {
        const DWORD error = GetLastError();
        delete writer;
        SetLastError(error);
        return nullptr;
    }
    return writer;
}

void WriteIndexHeader(FileWriter *writer, const IndexStamp &stamp) {
    writer->Write("LIDX", 4);
    WriteUint32LE((uint32_t)stamp.mtime, writer);
    WriteUint32LE((uint32_t)stamp.size, writer);
    WriteUint32LE(0, writer);  // set by FinishIndexFile once everything else is written
}

}  // namespace

void StampOfMp3File(const SeekIndex *index, IndexStamp *stamp) {
    // The load that found no index file to use asked a moment ago; a change since then shows
    // when the scan ends (IndexStampHolds), as one after this call would.
    if (index->mp3StatusKnown) {
        stamp->mtime = index->mp3Mtime;
        stamp->size = index->mp3Size;
        return;
    }
    StatRecord record;
    std::memset(&record, 0, sizeof record);
    StatUtf8(index->name.CStr(), &record);
    stamp->mtime = record.st_mtime;
    stamp->size = record.st_size;
}

FileWriter *CreateIndexFile(SeekIndex *index, IndexStamp *stamp) {
    FileWriter *writer = OpenIndexFileForWriting(index);
    if (writer == nullptr) return nullptr;
    IndexStamp taken;
    StampOfMp3File(index, &taken);
    if (stamp) {
        stamp->mtime = taken.mtime;
        stamp->size = taken.size;
    }
    WriteIndexHeader(writer, taken);
    return writer;
}

bool WriteIndexBehind(SeekIndex *index, const IndexWriteBehind &behind, bool lastTry) {
    FileWriter *writer = nullptr;
    DWORD error = 0;
    try {
        writer = OpenIndexFileForWriting(index);
        if (writer == nullptr) error = GetLastError();
    } catch (...) {
        error = ERROR_NOT_ENOUGH_MEMORY;  // no memory for the writer
    }
    if (writer == nullptr && !lastTry &&
        (error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NOT_ENOUGH_MEMORY)) {
        return false;
    }
    if (writer == nullptr) {
        // The frames stay listed in memory, as when the scan's own create fails.
        index->frameCount = behind.frameCount;
        index->outcome = IndexOutcome::NotWritten;
        return true;
    }
    WriteIndexHeader(writer, behind.stamp);
    const uint8_t *table = index->offsetTable.buffer.data;
    for (int32_t i = 0; i < behind.frameCount; ++i) {
        uint32_t offset;
        std::memcpy(&offset, table + 4 * (size_t)i, 4);
        AppendFrameOffset(writer, offset);
    }
    // Written to the file, the table is not kept in memory, as after the scan's own writing.
    index->offsetTable.consumed = 0;
    index->offsetTable.buffer.Resize(0, false);
    EndIndexFile(writer, index, behind.readFellShort, behind.stampHolds, behind.frameCount);
    return true;
}

void AppendFrameOffset(FileWriter *writer, uint32_t offset) { WriteUint32LE(offset, writer); }

namespace {

// True when every byte, the patched count included, reached the file and the file ends where
// the trailer does.
bool CloseIndexFile(FileWriter *writer, bool patchCount, uint32_t frameCount) {
    const int64_t wholeSize = kHeaderSize + 4 * (int64_t)frameCount + 8;
    const uint8_t count[4] = {(uint8_t)frameCount, (uint8_t)(frameCount >> 8),
                              (uint8_t)(frameCount >> 16), (uint8_t)(frameCount >> 24)};
    bool whole = false;
    if (patchCount && writer->writeErrors == 0 && writer->WrittenEnd() == wholeSize &&
        writer->OverwriteHeld(12, count, 4)) {
        // Still held whole (a song of up to about six minutes): one write, count included. A
        // file cut short by a failed or interrupted write is then shorter than its count says,
        // and a load refuses it as it refuses a count of 0.
        writer->Flush(true);
        whole = writer->writeErrors == 0 && writer->highWater == wholeSize;
        delete writer;
        return whole;
    }
    // Seeking waits for every write in flight, so any failure of the table or the trailer is
    // counted before the count is written; after one, the count stays 0 (data was lost) and the
    // file never loads.
    const bool seekFailed = writer->Seek(12);
    const int64_t end = writer->highWater;
    if (patchCount && !seekFailed && writer->writeErrors == 0 && end == wholeSize) {
        writer->Write(count, 4);
        writer->Flush(true);
        whole = writer->writeErrors == 0;
    }
    delete writer;
    return whole;
}

}  // namespace

int32_t FinishIndexFile(FileWriter *writer, SeekIndex *index, int32_t frameCount) {
    WriteUint32LE((uint32_t)index->startDelay, writer);
    WriteUint32LE((uint32_t)index->endPadding, writer);
    // The writer knows what it wrote: a file whose every write went through, count included,
    // is the file a load would find, so it is not read back. One that lost a write has count 0
    // on disk (or a hole) and describes nothing.
    if (!CloseIndexFile(writer, true, (uint32_t)frameCount) || frameCount == 0) return -1;
    index->frameCount = frameCount;
    index->frameTableOffset = kHeaderSize;
    return 0;
}

void AbandonIndexFile(FileWriter *writer) { CloseIndexFile(writer, false, 0); }

void EndIndexFile(FileWriter *writer, SeekIndex *index, bool readFellShort, bool stampHolds,
                  int32_t frameCount) {
    if (readFellShort) {
        AbandonIndexFile(writer);
        index->outcome = IndexOutcome::ReadError;
    } else if (!stampHolds) {
        AbandonIndexFile(writer);
        index->outcome = IndexOutcome::Changed;
    } else if (FinishIndexFile(writer, index, frameCount) != 0) {
        index->outcome = IndexOutcome::NotWritten;  // a write failed: the file does not load
    } else {
        index->outcome = IndexOutcome::Written;
    }
}

OpenFileTimes TimesOfOpenFile(FileReader *reader) {
    OpenFileTimes times;
    FILE_BASIC_INFO info;
    if (reader != nullptr && reader->IsOpen() &&
        GetFileInformationByHandleEx(reader->handle, FileBasicInfo, &info, sizeof info)) {
        times.known = true;
        times.lastWrite = info.LastWriteTime.QuadPart;
        times.change = info.ChangeTime.QuadPart;
    }
    return times;
}

bool IndexStampHolds(const SeekIndex *index, FileReader *scanned, const IndexStamp &stamp) {
    // The stamp keeps whole seconds: a rewrite of the same size within the second of the stamp
    // shows only in the finer times of the open file.
    if (stamp.opened.known) {
        const OpenFileTimes now = TimesOfOpenFile(scanned);
        if (!now.known || now.lastWrite != stamp.opened.lastWrite ||
            now.change != stamp.opened.change) {
            return false;
        }
    }
    // The stamp was taken from the path, the offsets from the open file: they belong together
    // only when the path still leads to that file (it was not renamed over meanwhile) and the
    // file's size and time are still those of the stamp (it was not rewritten in place).
    FileIdentity atPath, opened;
    if (!FileIdentityUtf8(index->name.CStr(), &atPath) ||
        !GetFileIdentityOfHandle(scanned->handle, &opened) || !SameFileIdentity(atPath, opened)) {
        return false;
    }
    StatRecord now;
    std::memset(&now, 0, sizeof now);
    return StatUtf8(index->name.CStr(), &now) == 0 && now.st_size == stamp.size &&
           now.st_mtime == stamp.mtime && (int64_t)now.st_size == scanned->GetSize();
}
