// Scans an MP3 stream: skips a leading ID3v2 tag, confirms the first frame, reads the Xing/Info
// tag and its LAME extension, and records every frame offset (index file or memory).
#pragma once

class FileReader;
struct SeekIndex;

void ScanStream(SeekIndex *index, FileReader *reader, bool writeIndex);
