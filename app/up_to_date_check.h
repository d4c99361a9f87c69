// The check that a worker makes ahead of a file's turn.
#pragma once

#include "mp3index/index_file.h"

// True when ProcessFile would find the file up to date now: the MP3 file would open with the
// share mode its turn asks for (asked of the system without opening where it can tell, else
// opened), and its index file loads for the MP3 file's size and time. Only plain synchronous
// calls: safe on any thread. `seen` (if given) holds the MP3 file's size and modification time
// that the index file was compared with.
// `openRefused` (if given) tells whether the MP3 file was opened for the verdict and did not open.
bool LooksUpToDate(const char *path, IndexStamp *seen = nullptr, bool *openRefused = nullptr);

// Whether the MP3 file still has the size and time that its check saw: one stat, no load. A file
// rewritten, touched or removed since its check is not up to date by that check's word.
bool StillAsChecked(const char *path, const IndexStamp &seen);
