// The run's summary line, printed just before "N errors": how many MP3 files the run handled and
// what became of each, so that one line tells whether the run did anything.
//
//   <files> files: <a> indexed, <b> up to date, <c> need no index, <d> without index, <e> not opened
//
// The words and their order are fixed (scripts may read them) and the five counts add up to the
// first. A file named twice counts twice.
#pragma once

#include <cstdint>

enum class FileCategory : int32_t {
    Indexed,        // its index file was written by this run
    UpToDate,       // its index file was there and still matches it
    NoIndexNeeded,  // a constant-bitrate file whose tag describes it
    WithoutIndex,   // a reason ends its line: it has no index file that loads after this run
    NotOpened,      // "error opening": an error of the run
};

void CountFile(FileCategory category);
int64_t FilesCounted(FileCategory category);
// The summary line, with its line end, on standard output.
void PrintRunSummary();
