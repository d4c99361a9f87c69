// The per-file run and the recursive directory walk; each returns the errors it met.
#pragma once

#include <cstdint>

int32_t ProcessFile(const char *path);
int32_t ScanDirectory(const char *path);
