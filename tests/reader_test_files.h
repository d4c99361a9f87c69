// Test files for the reader suites: files filled with a position-dependent byte pattern, and a
// reference reader that checks every delivered byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fileio/file_reader.h"
#include "fileio/path_utf8.h"
#include "platform/platform.h"
#include "tests/scratch_dir.h"

namespace reader_test {

// Differs at every offset within a block and from block to block, so a byte delivered from the
// wrong offset shows.
inline uint8_t PatternByte(int64_t offset) {
    uint32_t x = (uint32_t)offset * 2654435761u;
    return (uint8_t)((x >> 24) ^ (uint32_t)(offset >> 13));
}

inline std::vector<uint8_t> Pattern(int64_t from, int64_t count) {
    std::vector<uint8_t> bytes((size_t)count);
    for (int64_t i = 0; i < count; ++i) bytes[(size_t)i] = PatternByte(from + i);
    return bytes;
}

// Writes `size` pattern bytes to the named file in `dir` and returns its UTF-8 path.
inline std::string PatternFile(const ScratchDir &dir, const std::string &name, int64_t size) {
    const std::string path = dir.File(name);
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    const std::vector<uint8_t> bytes = Pattern(0, size);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    return path;
}

// Reads `n` bytes at the reader's position and checks them against the pattern; returns the
// count delivered.
inline int32_t ReadAndCheck(FileReader &reader, int32_t n) {
    const int64_t from = reader.position;
    std::vector<uint8_t> got((size_t)(n > 0 ? n : 1), 0xEE);
    const int32_t count = reader.Read(got.data(), n);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, n > 0 ? n : 0);
    if (count > 0) {
        got.resize((size_t)count);
        EXPECT_EQ(got, Pattern(from, count)) << "bytes read at offset " << from;
    }
    EXPECT_EQ(reader.position, from + (count > 0 ? count : 0));
    return count;
}

// Reads to the end in chunks of `chunk` bytes, checking every byte; returns the bytes read.
inline int64_t ReadRestAndCheck(FileReader &reader, int32_t chunk) {
    int64_t total = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        const int32_t count = ReadAndCheck(reader, chunk);
        if (count == 0) break;
        total += count;
    }
    return total;
}

// Somebody else holds the file open for writing: the reader's first open is refused, the second
// shares writing, and the reader keeps asking for the size, so it sees what is appended.
inline void ReadGrowingFile(const std::string &path, ReadMode mode) {
    SCOPED_TRACE(testing::Message() << path << " mode " << static_cast<int>(mode));
    const std::vector<uint8_t> bytes = Pattern(0, 60000);
    WidePath wide;
    ASSERT_NE(wide.Widen(path.c_str()), nullptr);
    HANDLE writer = CreateFileW(wide.Get(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(writer, bytes.data(), 10000, &written, nullptr));
    {
        FileReader reader(path.c_str(), mode, 8192, 4, kNoMemoryHold);
        EXPECT_TRUE(reader.IsOpen());
        EXPECT_TRUE(reader.refreshSize);
        EXPECT_EQ(reader.GetSize(), 10000);
        EXPECT_EQ(ReadRestAndCheck(reader, 32768), 10000);

        EXPECT_TRUE(WriteFile(writer, bytes.data() + 10000, 20000, &written, nullptr));
        EXPECT_EQ(reader.GetSize(), 30000);
        EXPECT_EQ(ReadRestAndCheck(reader, 32768), 20000);

        EXPECT_TRUE(WriteFile(writer, bytes.data() + 30000, 30000, &written, nullptr));
        EXPECT_FALSE(reader.Seek(55000));
        EXPECT_EQ(reader.position, 55000);
        EXPECT_EQ(ReadRestAndCheck(reader, 1000), 5000);
        EXPECT_FALSE(reader.Seek(9000));
        EXPECT_EQ(ReadRestAndCheck(reader, 32768), 51000);
    }
    CloseHandle(writer);
}

}  // namespace reader_test
