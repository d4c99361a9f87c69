// POSIX backend: the byte form of a wide path, for the W calls of the layer. Lone surrogates
// U+DC80..U+DCFF turn back into the raw bytes they stand for, so a name listed through the wide
// services reaches the file system unchanged.
#pragma once

#include <string>

#include "platform/platform.h"

// false for a null path (with ERROR_PATH_NOT_FOUND set) or without memory for the bytes
// (ERROR_NOT_ENOUGH_MEMORY).
bool NarrowPath(LPCWSTR wide, std::string *bytes);
