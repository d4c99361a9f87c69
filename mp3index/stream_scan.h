// Scans an MP3 stream: skips a leading ID3v2 tag, confirms the first frame, reads the Xing/Info
// tag and its LAME extension, and records every frame offset (index file or memory).
#pragma once

class FileReader;
struct SeekIndex;

void ScanStream(SeekIndex *index, FileReader *reader, bool writeIndex);
// The same scan without an index file, for a reader that may not touch the process-wide run
// flags (the seek library): the frames go to memory. A constant-bitrate stream that its tag
// describes whole ends the scan at its first frame, as in the tool, unless listEveryFrame.
void ScanStreamInMemory(SeekIndex *index, FileReader *reader, bool listEveryFrame);
