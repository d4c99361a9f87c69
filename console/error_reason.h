// The system's reason for a failure, as a few words for the progress line: the same words for
// the same Windows error code on both backends (the POSIX layer maps its errno values to those
// codes), so a script sees one text wherever it runs.
#pragma once

// A reason of the tool's own, with the bit that Windows leaves to applications' codes: a directory
// below the walk's depth bound.
constexpr unsigned long kErrorTooDeep = 0x20000001ul;

// "permission denied", "file not found", ...; "system error N" for a code without words here.
// The text of an unknown code lives in a buffer of the calling thread, valid until its next call.
const char *ErrorReason(unsigned long systemError);
