// The per-file run and the recursive directory walk; each returns the errors it met.
#pragma once

#include <cstdint>

// Where a path came from. A file or directory that the user named must be there; one that a
// directory listing showed may have been removed since (a music manager tidying up during a long
// run): that is no error, and its line says so.
enum class PathSource { Argument, Listing };

int32_t ProcessFile(const char *path, PathSource source = PathSource::Argument);
// What ProcessFile prints, counts and returns for a file that opens and whose index file loads,
// for a file that was found so just before its turn (check_ahead.h).
int32_t ReportFileUpToDate(const char *path);
int32_t ScanDirectory(const char *path);
