/*
 * Reads a whole file in binary through std::ifstream, as bytes or as a string of the same bytes.
 */
#include "tests/whole_file.h"

#include <fstream>
#include <iterator>

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path &path) {
    // Binary mode keeps line endings as stored; a stream that fails to open reads as empty.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

std::string ReadWholeFileText(const std::filesystem::path &path) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}
