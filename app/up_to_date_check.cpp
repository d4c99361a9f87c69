// The check ahead of a file's turn (see up_to_date_check.h).
#include "app/up_to_date_check.h"

#include <cstring>

#include "fileio/file_reader.h"
#include "fileio/path_utf8.h"
#include "mp3index/index_file.h"

bool LooksUpToDate(const char *path, IndexStamp *seen) {
    // Opened as the turn opens it (shared reading, writers refused, then writers let in), but
    // without its read-ahead blocks: nothing of the MP3 data is read here. A file that does not
    // open is an error of the run even when its index is fine, so it is never up to date.
    FileReader mp3(path, ReadMode::Sync, 0, 0, kNoMemoryHold);
    if (!mp3.IsOpen()) return false;
    return IndexFileLoads(path, seen);
}

bool StillAsChecked(const char *path, const IndexStamp &seen) {
    StatRecord now;
    std::memset(&now, 0, sizeof now);
    return StatUtf8(path, &now) == 0 && (int64_t)now.st_size == seen.size &&
           (int64_t)now.st_mtime == seen.mtime;
}
