// The tests' one whole-file reader, through the C++ library rather than the layer under test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Every byte of the file; empty when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path &path);
// The same bytes as text.
std::string ReadWholeFileText(const std::filesystem::path &path);
