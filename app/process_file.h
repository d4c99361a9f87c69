// The per-file run and the recursive directory walk; each returns the errors it met.
#pragma once

#include <cstdint>

int32_t ProcessFile(const char *path);
// What ProcessFile prints and returns for a file that opens and whose index file loads, for a
// file that was found so just before its turn (check_ahead.h).
int32_t ReportFileUpToDate(const char *path);
int32_t ScanDirectory(const char *path);
