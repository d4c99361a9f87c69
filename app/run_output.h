// What a run prints for its files and directories, in one of three styles:
//   Lines  one line per directory and per file (the default; the lines of the first versions);
//   Quiet  only the lines that end with a word after the dots (a reason, an error, "failed",
//          "vanished"), then the summary line and "N errors" as always (-q, --quiet);
//   Json   one JSON object per file, one per directory that failed or vanished, and a last one
//          with the summary and the error count (--json; format in doc/lumoindex.1).
// The walk and the per-file run say when a line starts and how it ends; this module alone
// decides what is written, and counts each file for the summary (run_summary.h).
#pragma once

#include <cstdint>

#include "app/run_summary.h"
#include "app/walk.h"

struct SeekIndex;

enum class OutputStyle { Lines, Quiet, Json };
extern OutputStyle RunOutputStyle;

// How one file ended.
struct FileResult {
    FileCategory category = FileCategory::WithoutIndex;
    bool vanished = false;             // listed, gone by its turn: not counted, no error
    const char *reason = "";           // what ends its line after the dots; "" when all is well
    const char *openError = nullptr;   // NotOpened: the system's reason, in words
    const SeekIndex *index = nullptr;  // the file's index, for its facts; null when none
    int64_t bytesScanned = 0;          // of the MP3 file, for the status line
};

// A file's line: its start is shown at once in the Lines style, so the user sees which file is
// being scanned; the end prints the rest (or the whole line, or its JSON object) and counts it.
void StartFileLine(const char *path);
void EndFileLine(const FileResult &result);
// A directory's line; reason (may be null) says why a listing failed.
void StartDirectoryLine(const char *path);
void EndDirectoryLine(ListingOutcome outcome, const char *reason);
// The end of a run: the summary line and "N errors", or the summary object.
void EndRunOutput(int32_t errors);
