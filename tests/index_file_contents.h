// The tests' one reader of index files: every field as the file holds it, parsed independently
// of the tool's own loader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

struct IndexFileContents {
    bool present = false;
    uint64_t fileSize = 0;
    char magic[5] = {};
    uint32_t time = 0, size = 0, count = 0;
    std::vector<uint32_t> offsets;  // `count` entries, as far as the file holds them
    bool trailerPresent = false;    // the 8 bytes behind `count` entries are there
    int32_t startDelay = 0, endPadding = 0;
};

IndexFileContents ReadIndexFile(const std::filesystem::path &path);
