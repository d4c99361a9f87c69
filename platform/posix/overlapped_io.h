// POSIX backend: the overlapped half of ReadFile and WriteFile.
#pragma once

#include "platform/platform.h"
#include "platform/posix/fault_switchboard.h"
#include "platform/posix/handles.h"

// Starts a transfer at the record's offset, as Windows does for ReadFile/WriteFile with an
// OVERLAPPED record: FALSE with ERROR_IO_PENDING while it runs, TRUE with the count when it
// finished at once, FALSE with the error when it failed at once.
BOOL StartOverlapped(FileObject *file, bool write, void *buffer, DWORD length, LPDWORD transferred,
                     OVERLAPPED *overlapped, const fault::InjectedFault &fault);
