// An entry that a directory listing showed and that is gone when the walk comes to it: a music
// manager may tidy up a library while a long run goes through it. That is no error of the run.
#pragma once

#include <cstdint>

// Whether a failed open or search of `path` (`error`: the system's last error then) means that
// the entry itself is gone, or a directory on its way was replaced by a file. A link whose
// target is missing is still there: that stays an error.
bool EntryVanished(const char *path, uint32_t error);
// The same for a directory whose listing failed; a directory replaced by a file is gone too.
bool DirectoryVanished(const char *path, uint32_t error);
