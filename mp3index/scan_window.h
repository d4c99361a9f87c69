// The stream scan's view of its input: contiguous bytes from the candidate position on, looked at
// where the reader already holds them (its read-ahead block, its buffer, a mapping). Only the
// few bytes around a block boundary are copied, into a small buffer of the window's own, so that
// a frame, its successor's header and a Xing tag are always contiguous.
//
// What the scan decides depends only on how many bytes it sees from the candidate on, and only
// up to the largest frame plus the next header: the window always holds at least
// min(kGuaranteed, bytes left in the file), as the read queue of 32768-byte chunks did before
// it, and it reports the end of the input at the same round as that queue did: at the first
// refill after the one that brought the last bytes.
#pragma once

#include <cstdint>

class FileReader;

class ScanWindow {
public:
    // No frame with its next header is longer than this (Layer II, MPEG-2.5 at 8 kHz and
    // 160 kbit/s, padded: 2881 bytes, plus 4); a Xing tag with its LAME extension ends within
    // 180 bytes of the frame start.
    static constexpr int32_t kGuaranteed = 4096;

    explicit ScanWindow(FileReader *reader);
    ScanWindow(const ScanWindow &) = delete;
    ScanWindow &operator=(const ScanWindow &) = delete;

    const uint8_t *Peek() const { return data_; }
    int32_t Available() const { return available_; }
    void Consume(int32_t n);
    bool EndOfInput() const { return endOfInput_; }
    // File offset just past the last byte taken from the reader.
    int64_t InputEnd() const { return inputEnd_; }

    // Whether the scan refills at this round: fewer bytes than guaranteed are in hand, or all
    // of the input is and the end is still to be reported.
    bool WantsRefill() const { return !endOfInput_ && (available_ < kGuaranteed || allTaken_); }
    void Refill();
    // Forgets everything in hand after the reader was repositioned at `offset`.
    void Restart(int64_t offset);

private:
    void Stitch();
    static constexpr int32_t kPrefetchFrames = 8;  // chosen by measurement (bench/scan_geometry)

    int32_t Take(const uint8_t **bytes);  // the next bytes of the reader, or 0 at its end
    void Pass(int32_t n);                 // moves the reader past n bytes of its last view

    FileReader *reader_;
    bool viewable_;
    const uint8_t *data_ = nullptr;
    int32_t available_ = 0;
    // Direct: data_ lies in the reader's last view, which began at viewStart_ (the reader's
    // position). Stitched: data_ lies in own_, whose last `ahead_` bytes are the reader's last
    // view from its start, not yet passed.
    bool stitched_ = false;
    const uint8_t *viewStart_ = nullptr;
    int32_t ahead_ = 0;
    bool allTaken_ = false;
    bool endOfInput_ = false;
    int64_t inputEnd_ = 0;
    uint8_t own_[2 * kGuaranteed];
};
