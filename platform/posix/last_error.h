// POSIX backend: errno values become Win32 error codes here and nowhere else.
#pragma once

#include <cstdint>

uint32_t Win32ErrorFromErrno(int error);
void SetLastErrorFromErrno(int error);
