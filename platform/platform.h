// The one door to the operating system. Code outside platform/ includes only this header.
// On Windows it is the system's own API; elsewhere it is our POSIX implementation of the same
// subset, with the same names, types, constants and error codes.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <sys/stat.h>
#include <string.h>
// Wide literals: WCHAR is wchar_t on Windows.
#define WIDE(text) L##text
#else
#include "platform/posix/win32_subset.h"
// Wide literals: WCHAR is a 16-bit char16_t here, since wchar_t is 32 bits on POSIX.
#define WIDE(text) u##text
#endif
