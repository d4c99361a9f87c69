// The check ahead of a file's turn (see up_to_date_check.h).
#include "app/up_to_date_check.h"

#include "fileio/file_reader.h"
#include "mp3index/index_file.h"

bool LooksUpToDate(const char *path) {
    // Opened as the turn opens it (shared reading, writers refused, then writers let in), but
    // without its read-ahead blocks: nothing of the MP3 data is read here. A file that does not
    // open is an error of the run even when its index is fine, so it is never up to date.
    FileReader mp3(path, ReadMode::Sync, 0, 0, kNoMemoryHold);
    return mp3.IsOpen() && IndexFileLoads(path);
}
