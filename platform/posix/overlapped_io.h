// POSIX backend: the overlapped half of ReadFile and WriteFile.
#pragma once

#include "platform/platform.h"
#include "platform/posix/handles.h"

// The record's event, reset as Windows resets it when a request starts (null when the record
// carries none). false, with ERROR_INVALID_HANDLE, when hEvent is not an event.
bool BeginOverlapped(OVERLAPPED *overlapped, EventObject **event);

// Starts a transfer at the record's offset, as Windows does for ReadFile/WriteFile with an
// OVERLAPPED record: FALSE with ERROR_IO_PENDING while it runs, TRUE with the count when it
// finished at once, FALSE with the error when it failed at once.
BOOL StartOverlapped(FileObject *file, bool write, void *buffer, DWORD length, LPDWORD transferred,
                     OVERLAPPED *overlapped);
