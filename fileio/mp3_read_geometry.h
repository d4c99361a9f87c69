// How the tool reads every MP3 file: overlapped and unbuffered read-ahead, in blocks of
// kMp3ReadBlockSize bytes with up to kMp3ReadBlockCount of them in flight. A tuning constant,
// chosen by measurement (bench/scan_geometry over the benchmark library): 8 KiB blocks spend
// more kernel time per request than the disk needs to deliver them; from 256 KiB on, the scan
// runs at the disk's pace. The slab is blockSize x blockCount bytes, held for the whole run.
#pragma once

#include <cstdint>

#include "fileio/file_reader.h"

constexpr ReadMode kMp3ReadMode = ReadMode::ReadAheadUnbuffered;
constexpr int32_t kMp3ReadBlockSize = 256 * 1024;  // a multiple of 8192, as unbuffered reads need
constexpr int32_t kMp3ReadBlockCount = 4;
