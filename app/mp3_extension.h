// The one test, shared by the command line and the directory walk, that decides whether a path
// names an MP3 file.
#pragma once

// True when the path's extension is ".mp3" in any ASCII case. The extension starts at the last
// '.' that no separator follows; a path whose last dot sits before a separator, or that has no
// dot at all, has none.
bool HasMp3Extension(const char *path);
