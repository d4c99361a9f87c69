// The check that a worker makes ahead of a file's turn.
#pragma once

// True when ProcessFile would find the file up to date now: the MP3 file would open with the
// share mode its turn asks for (asked of the system without opening where it can tell, else
// opened), and its index file loads for the MP3 file's size and time. Only plain synchronous
// calls: safe on any thread.
bool LooksUpToDate(const char *path);
