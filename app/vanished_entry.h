// An entry that a directory listing showed and that is gone when the walk comes to it: a music
// manager may tidy up a library while a long run goes through it. That is no error of the run.
#pragma once

#include <cstdint>

// Whether a failed open or search of `path` (`error`: the system's last error then) means that
// the entry itself is gone. A link whose target is missing is still there: that stays an error.
bool EntryVanished(const char *path, uint32_t error);
