// Builds small MPEG audio streams byte by byte for the scanner tests: frame headers with
// silent bodies, Xing/Info tags with a LAME extension, ID3v2 tags and junk. Frame lengths are
// worked out here from the published bitrate and sample-rate tables, independently of the
// decoder under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace synth {

enum Version { Mpeg1, Mpeg2, Mpeg25 };

struct FrameShape {
    Version version = Mpeg1;
    int layer = 3;
    int kbps = 128;
    int sampleRate = 44100;
    bool padding = false;
    bool mono = false;
    bool crc = false;
};

uint32_t HeaderWord(const FrameShape &shape);
// Whole frame length in bytes, header included.
int FrameLength(const FrameShape &shape);

// The fields of a Xing/Info tag and its LAME extension that the scanner reads.
struct XingSpec {
    const char *id = "Xing";   // "Xing" or "Info"
    uint32_t flags = 0x0F;     // frames, bytes, table of contents, quality
    uint32_t frames = 0;       // the tag's frame count (the tag frame itself not included)
    bool lameDot = true;       // e5 == '.', as in "LAME3.100"
    int vbrMethod = 4;         // low nibble of e9
    int delay = 576;           // 12 bits
    int padding = 1000;        // 12 bits
};

struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> frameOffsets;  // start of every frame appended with Frame()

    // Appends one frame: the header and a zero body. Returns its offset.
    uint32_t Frame(const FrameShape &shape);
    void Frames(const FrameShape &shape, int count);
    void Junk(size_t count, uint8_t value = 0x00);
    void Raw(const std::vector<uint8_t> &data);
    // A leading ID3v2 tag with a synchsafe body size; footer adds the 10 bytes of a v2.4 footer.
    void Id3v2(uint32_t bodySize, uint8_t majorVersion = 3, uint8_t flags = 0);
    // Writes the tag fields into the frame at frameStart (which must already be in place),
    // growing the stream with zeros where a field lies beyond its end. Only the fields are
    // written, so the headers of following frames that lie inside skipped tag parts survive.
    void XingTag(uint32_t frameStart, const FrameShape &shape, const XingSpec &tag);
    void Truncate(size_t size) { bytes.resize(size); }
    // Overwrites the bytes at `at` (which must already be in place), as a tag body or a frame
    // body may hold anything.
    void Put(size_t at, const std::vector<uint8_t> &data);
};

// Writes bytes to a file; true on success.
bool WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes);

}  // namespace synth
