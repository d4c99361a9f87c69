// The check ahead of a file's turn (see up_to_date_check.h).
#include "app/up_to_date_check.h"

#include <cstring>

#include "fileio/file_reader.h"
#include "fileio/path_utf8.h"
#include "mp3index/index_file.h"
#include "platform/read_access.h"

namespace {

bool IsRegularFile(const StatRecord &record) {
    // The file-type bits have the same values in the C run time of Windows as on POSIX.
    constexpr unsigned kTypeMask = 0xF000, kRegularType = 0x8000;
    return (record.st_mode & kTypeMask) == kRegularType;
}

}  // namespace

bool LooksUpToDate(const char *path, IndexStamp *seen, bool *openRefused) {
    if (openRefused != nullptr) *openRefused = false;
    // The verdict needs the MP3 file's size and time and its index file's header. A file that
    // does not open is an error of the run even when its index is fine, so it is never up to
    // date: where the system can tell that a regular file's open for reading would be granted,
    // the MP3 file is not opened at all (an open, a share-mode lock and its release, a close
    // spared); elsewhere it is opened as the turn opens it (shared reading, writers refused,
    // then writers let in), without read-ahead blocks: nothing of the MP3 data is read here.
    // Each request keeps a rule: the stat gives the size and time that the index file's stamp
    // must match; the permission check stands for the open (an MP3 file that cannot be read is
    // an error of the run, whatever its index file says); IndexFileLoads says what its own keep.
    StatRecord record;
    std::memset(&record, 0, sizeof record);
    if (StatUtf8(path, &record) != 0) return false;
    if (seen != nullptr) {
        seen->size = record.st_size;
        seen->mtime = record.st_mtime;
    }
    if (IsRegularFile(record) && OpenForReadingGrantedA(path)) {
        return IndexFileLoads(path, record.st_size, record.st_mtime);
    }
    FileReader mp3(path, ReadMode::Sync, 0, 0, kNoMemoryHold);
    if (openRefused != nullptr) *openRefused = !mp3.IsOpen();
    return mp3.IsOpen() && IndexFileLoads(path, record.st_size, record.st_mtime);
}

bool StillAsChecked(const char *path, const IndexStamp &seen) {
    StatRecord now;
    std::memset(&now, 0, sizeof now);
    return StatUtf8(path, &now) == 0 && (int64_t)now.st_size == seen.size &&
           (int64_t)now.st_mtime == seen.mtime;
}
