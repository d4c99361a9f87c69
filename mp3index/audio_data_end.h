// Where the audio data of an MP3 file ends: before the tags that taggers append behind the last
// frame (an ID3v1 tag, APEv2, Lyrics3 and an appended ID3v2 tag, in any order).
#pragma once

#include <cstdint>

class FileReader;

// The offset at which the trailing tags begin, `size` when there are none. Reads the tags' own
// bytes only, through Seek and Read: the caller repositions the reader afterwards. -1 when a read
// failed.
int64_t AudioDataEnd(FileReader *reader, int64_t size);
