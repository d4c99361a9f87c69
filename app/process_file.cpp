// The per-file run: one progress line per MP3 file, and its index made sure of.
#include "app/process_file.h"

#include <cstdio>

#include "fileio/file_reader.h"
#include "fileio/mp3_read_geometry.h"
#include "mp3index/seek_index.h"

namespace {

// What ends the progress line of a file whose index could not be made sure of; nothing when it
// is ready.
const char *OutcomeText(IndexOutcome outcome) {
    switch (outcome) {
        case IndexOutcome::Ready: return "";
        case IndexOutcome::NotWritten: return "could not write index";
        case IndexOutcome::ReadError: return "read error";
        case IndexOutcome::Changed: return "changed while reading";
        case IndexOutcome::NoFrames: return "no audio frames";
        case IndexOutcome::TooLarge: return "too large";
    }
    return "";
}

}  // namespace

int32_t ProcessFile(const char *path) {
    printf("Processing file '%s'...", path);
    // The line shows while the file is being scanned, which may take a while.
    fflush(stdout);

    int32_t errors = 0;
    // Every MP3 file is read once, front to back: keep read-ahead blocks in flight ahead of the
    // scan, past the system cache (geometry in fileio/mp3_read_geometry.h).
    FileReader reader(path, kMp3ReadMode, kMp3ReadBlockSize, kMp3ReadBlockCount, kNoMemoryHold);
    if (!reader.IsOpen()) {
        printf("error opening");
        errors = 1;
    } else {
        // Whether the index was loaded, built or could not be made, the file is done with:
        // only a file that does not open is an error of the run. The user is still told why
        // a file has no index.
        SeekIndex *index = AcquireIndex(path, &reader, true);
        if (index != nullptr) {
            printf("%s", OutcomeText(index->outcome));
            ReleaseIndex(index);
        }
    }
    printf("\n");
    return errors;  // the reader closes the file here, after its reads in flight have ended
}
