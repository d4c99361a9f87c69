// The per-file run: one progress line per MP3 file, and its index made sure of.
#include "app/process_file.h"

#include <cstdio>

#include "fileio/file_reader.h"
#include "mp3index/seek_index.h"

int32_t ProcessFile(const char *path) {
    printf("Processing file '%s'...", path);
    // The line shows while the file is being scanned, which may take a while.
    fflush(stdout);

    int32_t errors = 0;
    // Overlapped read-ahead, 4 blocks of 8192 bytes; never held whole in memory nor mapped.
    FileReader reader(path, 1, 8192, 4, 0, 0);
    if (!reader.IsOpen()) {
        printf("error opening");
        errors = 1;
    } else {
        // Whether the index was loaded, built or could not be made, the file is done with:
        // only a file that does not open is an error of the run.
        SeekIndex *index = AcquireIndex(path, &reader, true);
        if (index != nullptr) ReleaseIndex(index);
    }
    printf("\n");
    return errors;  // the reader closes the file here, after its reads in flight have ended
}
