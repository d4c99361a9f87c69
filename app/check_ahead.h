// Checks ahead for runs over libraries that are mostly up to date, where every file costs a few
// round trips to a file server and nothing else. While the main thread is at one file of the
// walk, the walk itself goes on in a thread of its own, and, where checks are slow, a pool of
// worker threads checks up to `window` of the files that come next: does the MP3 file open,
// does its index file load?
// The main thread still prints every line in walk order. A file found up to date is reported as
// such at its turn; every other file (no index, stale, broken, a constant-bitrate file to look
// at, a file that did not open) is processed at its turn by ProcessFile, which opens and checks
// it again: a check ahead can only spare work, never decide a failure nor cause a write.
#pragma once

#include <cstdint>

// Files checked ahead of the one in hand; 0 walks serially, as ProcessFile alone would. The
// default by measurement (5,000 files up to date, cache dropped before each run, against 32
// threads that stat, open and read: 64 took 1.04-1.16x, 128 1.00-1.09x, 256 0.87-1.05x in three
// runs of 12-16 pairs; over the latency file system 64, 128 and 256 took 0.62x, 0.68x and 0.69x
// of the 32-thread loop, alike within the noise). A larger window holds more finds: over one
// folder of 100,000 files 128 peaked at 6,124 KiB against 64's 6,000 (medians of 7 runs), past
// what such a folder may take, and over a share it keeps more workers (1.8, 2.5 and 3.2 MiB
// peak up to date).
extern int32_t CheckAheadWindow;
constexpr int32_t kDefaultCheckAheadWindow = 64;
constexpr int32_t kMaxCheckAheadWindow = 256;

// Until checks are found to wait, the main thread checks each file at its turn. Three checks in a
// row that waited longer than they computed, or checks that keep having the disk read for them
// (cold disks), or three that took at least this long (a file server's round trips), start the
// workers; the latter also start reading files ahead and writing index files behind. 0: all of
// it from the first file on.
extern int64_t CheckAheadSlowCheckMicroseconds;
// Scans at their turns in a row whose MP3 data was not in the system cache (read from the disk,
// past the cache) after which workers read the next files into the cache ahead of their turns,
// where the system can (platform/system_cache.h); 0: from the first file on.
extern int32_t ColdScansBeforeReadingIntoCache;
// What was read into the cache is let go after each file's turn while less than this share of
// the system's memory (percent) is free; while more is free it pushes nothing else out of the
// cache, and letting it go would only cost time. 101: always let go.
extern int32_t ForgetReadsIntoCacheBelowFreePercent;
// Once checks were found slow, the walks after it in the same run start with their workers;
// this forgets that (for tests).
void ForgetCheckSpeed();

// The option that sets the window for the arguments after it: "-ahead=N", ASCII case ignored,
// N from 0 to kMaxCheckAheadWindow. False (window unchanged) for anything else.
bool ParseCheckAheadOption(const char *argument);
bool IsCheckAheadOption(const char *argument);  // the same test, the window left as it is

// ScanDirectories with checks ahead: the same lines, errors and index files as the serial walk.
// The walks of the paths make one stream: checks and files behind run on from one directory
// named on the command line into the next.
int32_t ScanDirectoriesCheckingAhead(const char *const *paths, int32_t count, bool endsTheRun,
                                     int32_t window);

// For tests: called on the main thread when a file's turn comes, once its check ahead has ended
// (or before the turn's own check, when no worker checked it) and before anything is printed
// for it.
extern void (*FileTurnHook)(const char *path);
