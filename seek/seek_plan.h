// The seek plan: from which frame a decoder must start so that the sample asked for comes out
// exactly as in a decode of the whole stream.
#pragma once

#include <cstdint>

#include "seek/include/lumoseek.h"

struct SeekStream;

// The plan for gapless sample `sample`. `extraFrames` widens (positive) or narrows (negative)
// the pre-roll by whole frames; the library always passes 0, tests pass -1 to show that one frame
// less is not enough.
int MakeSeekPlan(SeekStream &stream, uint64_t sample, int32_t extraFrames, lumoseek_plan *plan);
