/*
 * Parses an index file byte by byte: a 4-byte magic, then little-endian time, size and count at
 * offsets 4, 8 and 12, count offsets from 16, then an 8-byte start delay and end padding. A file
 * under 16 bytes reports only that it exists and its size. A short table yields fewer offsets and
 * no trailer.
 */
#include "tests/index_file_contents.h"

#include <cstring>

#include "tests/whole_file.h"

namespace {

uint32_t LittleEndian(const std::vector<uint8_t> &b, size_t at) {
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
           (uint32_t)b[at + 3] << 24;
}

}  // namespace

IndexFileContents ReadIndexFile(const std::filesystem::path &path) {
    IndexFileContents out;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return out;
    out.present = true;
    const std::vector<uint8_t> b = ReadWholeFile(path);
    out.fileSize = b.size();
    if (b.size() < 16) return out;
    std::memcpy(out.magic, b.data(), 4);
    out.time = LittleEndian(b, 4);
    out.size = LittleEndian(b, 8);
    out.count = LittleEndian(b, 12);
    for (uint64_t i = 0; i < out.count && 16 + 4 * i + 4 <= b.size(); ++i) {
        out.offsets.push_back(LittleEndian(b, (size_t)(16 + 4 * i)));
    }
    // The product is computed in 64 bits, so a count near 2^32 cannot wrap.
    const uint64_t trailer = 16 + 4 * (uint64_t)out.count;
    if (trailer + 8 <= b.size()) {
        out.trailerPresent = true;
        out.startDelay = (int32_t)LittleEndian(b, (size_t)trailer);
        out.endPadding = (int32_t)LittleEndian(b, (size_t)trailer + 4);
    }
    return out;
}
