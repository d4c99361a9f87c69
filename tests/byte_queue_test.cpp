/*
 * Tests ByteQueue against its fields: appends land behind unconsumed bytes, Compact moves those
 * bytes to the front, Consume clamps, a fully consumed queue reuses its allocation, and many
 * appends with consumes and compactions keep the content.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mp3index/byte_queue.h"

namespace {

// Peek is null when nothing is left, which gives "" here instead of a zero-length read.
std::string Unconsumed(const ByteQueue &q) {
    const uint8_t *p = q.Peek();
    return p ? std::string(reinterpret_cast<const char *>(p), (size_t)q.Available()) : "";
}

TEST(ByteQueue, AppendConsumeCompact) {
    ByteQueue q;
    EXPECT_EQ(q.Available(), 0);
    EXPECT_EQ(q.Peek(), nullptr);
    q.Append("abcdef", 6);
    q.Consume(2);
    EXPECT_EQ(Unconsumed(q), "cdef");
    q.Append("gh", 2);  // behind the kept content, consumed bytes and all
    // 6 + 2 = 8: the two consumed bytes "ab" still count until Compact drops them.
    EXPECT_EQ(q.buffer.size, 8);
    EXPECT_EQ(Unconsumed(q), "cdefgh");

    q.Compact();
    EXPECT_EQ(q.consumed, 0);
    EXPECT_EQ(q.buffer.size, 6);
    EXPECT_EQ(Unconsumed(q), "cdefgh");

    // Consume clamps at both ends.
    q.Consume(-100);
    EXPECT_EQ(q.consumed, 0);
    q.Consume(100);
    EXPECT_EQ(q.consumed, 6);
    EXPECT_EQ(q.Peek(), nullptr);

    // Once everything is consumed, the next append starts from the front.
    const int32_t capacity = q.buffer.capacity;
    q.Append("xy", 2);
    EXPECT_EQ(q.consumed, 0);
    EXPECT_EQ(q.buffer.size, 2);
    EXPECT_EQ(q.buffer.capacity, capacity);
    EXPECT_EQ(Unconsumed(q), "xy");

    q.Consume(2);
    q.Compact();
    EXPECT_EQ(q.buffer.size, 0);
    EXPECT_EQ(q.buffer.capacity, capacity);  // the allocation stays
    q.buffer.Release();
}

TEST(ByteQueue, GrowsAcrossManyAppends) {
    ByteQueue q;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string piece = std::to_string(i) + ",";
        q.Append(piece.data(), (int32_t)piece.size());
        expected += piece;
        // Every 7th piece drops 3 front bytes, mirrored in expected; every 500th step also
        // compacts.
        if (i % 7 == 0) {
            q.Consume(3);
            expected.erase(0, 3);
        }
        if (i % 500 == 0) q.Compact();
    }
    EXPECT_EQ(Unconsumed(q), expected);
    q.buffer.Release();
}

}  // namespace
