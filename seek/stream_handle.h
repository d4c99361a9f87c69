// The C interface's opaque handle: one SeekStream.
#pragma once

#include "seek/seek_stream.h"

struct lumoseek_stream {
    SeekStream stream;
};
