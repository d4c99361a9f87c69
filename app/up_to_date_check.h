// The check that a worker makes ahead of a file's turn.
#pragma once

// True when ProcessFile would find the file up to date now: the MP3 file opens with the share
// mode its turn asks for, and its index file loads (the same calls as the turn's, in the same
// order). Only plain synchronous calls: safe on any thread.
bool LooksUpToDate(const char *path);
