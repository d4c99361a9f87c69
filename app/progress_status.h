// The status line of a long run, for the person watching it: on standard error, redrawn in
// place at most 10 times a second as files finish and folders are reached, and erased at the
// end:
//   1200 done, 1450 found, 812 MB at 95.3 MB/s, 0:42 - Music/Artist/Album
// (files done, files found so far, MB scanned and its rate, time elapsed, the folder being
// walked; once the walk has listed everything, an estimate of the time left). Shown only when
// standard error is a terminal and the run's own lines do not go to that same terminal as they
// are written (standard output redirected, or -q, or --json); never on standard output.
#pragma once

#include <cstdint>

// Turns the status line on for this run when the terminals allow it (see above).
void StartProgress(bool linesToo);
// The walk found an MP3 file (any thread), or a file was named on the command line.
void ProgressFileFound();
// The path of the command line in hand is its last one; the walk has listed all of a path
// (any thread). Both together: every file of the run has been found.
void ProgressLastPath();
void ProgressWalkEnded();
// The main thread reached a folder; finished a file, whose scan read `bytesScanned` bytes.
void ProgressFolder(const char *path);
void ProgressFileDone(int64_t bytesScanned);
// Erases the status line for good (before the summary).
void EndProgress();

// For tests: the status line as it would be drawn now.
void ProgressText(char *text, int32_t capacity);
