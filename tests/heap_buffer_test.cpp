/*
 * Tests the growable heap blocks: the sizing rule of HeapBufferCapacity, how HeapBuffer resizes,
 * shrinks and copies, PtrList as a pointer list on top of it, and StringBuffer as a terminated
 * text buffer. Each test builds its containers on the stack and ends with Release to give the
 * block back. Capacities are checked as exact values, so any change to the sizing rule shows up in
 * several tests at once.
 */
#include "fileio/heap_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies the terminated text so gtest can compare and print it as a std::string.
std::string Text(const StringBuffer &s) { return std::string(s.CStr()); }

// Zero and negative requests give capacity 0, and so does any request whose capacity would not fit
// in int32_t. At granularity 128 small sizes get n + 128 (10 gives 138) and larger ones one and a
// half times n (1000 gives 1500). At 4096 every value is a page multiple minus 96 (8 gives 4000,
// 4104 gives 8096).
TEST(HeapBufferCapacity, WorkedValues) {
    struct Case {
        int32_t n, g, capacity;
    } cases[] = {
        {1, 128, 129},           {10, 128, 138},          {300, 128, 450},
        {1000, 128, 1500},       {8, 4096, 4000},         {4104, 4096, 8096},
        {16383, 4096, 20384},    {40959, 4096, 57248},    {0, 128, 0},
        {-5, 4096, 0},           {1, 4096, 4000},         {4000, 4096, 8096},
        // Large requests grow by 4 MiB at most.
        {100 * 1024 * 1024, 4096, 109051808},
        // The largest sizes whose capacity still fits, and one byte more.
        {1431655765, 128, 2147483647}, {1431655766, 128, 0},
        {2143289247, 4096, 2147479456}, {2143289248, 4096, 0},
        {INT32_MAX, 128, 0},     {INT32_MAX, 4096, 0},
    };
    // 1431655765 times 1.5 rounds down to exactly INT32_MAX, so one byte more is the first request
    // reported as 0 at granularity 128.
    for (const Case &c : cases) {
        EXPECT_EQ(HeapBufferCapacity(c.n, c.g), c.capacity) << "n=" << c.n << " g=" << c.g;
    }
    // Page-sized buffers keep capacity + 96 on a page boundary, always above the request.
    for (int32_t n = 1; n < 300000; n += 997) {
        int32_t capacity = HeapBufferCapacity(n, 4096);
        EXPECT_EQ((capacity + 96) % 4096, 0) << n;
        EXPECT_GT(capacity, n);
    }
}

TEST(HeapBuffer, ResizeGrowsKeepsBytesAndTreatsNegativeAsZero) {
    HeapBuffer buffer;
    // A default buffer behaves as granularity 4096: 10 bytes get the one-page capacity 4000, and
    // Resize returns the data pointer.
    EXPECT_EQ(buffer.Resize(10, false), buffer.data);
    ASSERT_EQ(buffer.size, 10);
    EXPECT_EQ(buffer.capacity, 4000);
    memcpy(buffer.data, "0123456789", 10);
    // Growing past 4000 moves the buffer to capacity 8096, and the first bytes must survive the
    // move.
    buffer.Resize(5000, false);
    ASSERT_EQ(buffer.size, 5000);
    EXPECT_EQ(buffer.capacity, 8096);
    EXPECT_EQ(memcmp(buffer.data, "0123456789", 10), 0);

    // Without the shrink flag, shrinking only moves the size.
    uint8_t *block = buffer.data;
    // At size 0, Resize and Data() return null even though the block is kept.
    EXPECT_EQ(buffer.Resize(0, false), nullptr);
    EXPECT_EQ(buffer.data, block);
    EXPECT_EQ(buffer.capacity, 8096);
    EXPECT_EQ(buffer.Data(), nullptr);

    buffer.Resize(20, false);
    // With the shrink flag, a negative size acts as zero and frees the block entirely.
    EXPECT_EQ(buffer.Resize(-3, true), nullptr);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0);
    EXPECT_EQ(buffer.size, 0);
    buffer.Release();
}

TEST(HeapBuffer, ResizeToCurrentSizeChangesNothing) {
    HeapBuffer buffer;
    // Resizing to 40959 and then to 100 leaves a large block. Resizing again to the same size must
    // neither move nor shrink it, with or without the shrink flag.
    buffer.Resize(40959, false);
    buffer.Resize(100, false);
    uint8_t *block = buffer.data;
    int32_t capacity = buffer.capacity;
    for (bool shrink : {false, true}) {
        EXPECT_EQ(buffer.Resize(100, shrink), block);
        EXPECT_EQ(buffer.data, block);
        EXPECT_EQ(buffer.capacity, capacity);
    }
    buffer.Release();
}

TEST(HeapBuffer, ShrinkThresholds) {
    // Capacity 57248 at granularity 4096: the threshold is min(28624, 57248 - 16384) = 28624.
    HeapBuffer buffer;
    buffer.Resize(40959, false);
    ASSERT_EQ(buffer.capacity, 57248);
    // Exactly at the threshold the block stays.
    buffer.Resize(28624, true);
    EXPECT_EQ(buffer.capacity, 57248);
    EXPECT_EQ(buffer.size, 28624);
    buffer.Resize(40959, false);
    // One byte below the threshold the block is reallocated at the capacity for 28623, which is
    // 40864 = 10 × 4096 − 96.
    buffer.Resize(28623, true);
    EXPECT_EQ(buffer.capacity, 40864);
    EXPECT_EQ(buffer.size, 28623);
    buffer.Release();

    // Granularity 128, capacity 1500: threshold min(750, 1500 - 512) = 750.
    HeapBuffer small(128);
    // The constructor argument sets granularity 128.
    small.Resize(1000, false);
    ASSERT_EQ(small.capacity, 1500);
    small.Resize(750, true);
    EXPECT_EQ(small.capacity, 1500);
    small.Resize(749, true);
    EXPECT_EQ(small.capacity, HeapBufferCapacity(749, 128));
    small.Release();

    // A small pointer list keeps its block: the threshold is 1.
    PtrList list;
    int a, b, c;
    list.Append(&a);
    list.Append(&b);
    list.Append(&c);
    // Three appends already take a whole 4000-byte block.
    ASSERT_EQ(list.capacity, 4000);
    uint8_t *block = list.data;
    // Resize counts bytes here: cutting to 16 leaves two entries, and the block is not reallocated
    // even with the shrink flag.
    list.Resize(16, true);
    EXPECT_EQ(list.data, block);
    EXPECT_EQ(list.capacity, 4000);
    EXPECT_EQ(list.Count(), 2);
    list.Release();
}

TEST(HeapBuffer, RequestsAboveTheLimitsFailAndLeaveTheBufferUnchanged) {
    for (int32_t granularity : {128, 4096}) {
        // These are the first requests above each granularity's limit, taken from the capacity
        // table.
        int32_t tooBig = granularity == 128 ? 1431655766 : 2143289248;
        for (int32_t request : {tooBig, INT32_MAX}) {
            HeapBuffer buffer(granularity);
            buffer.Resize(3, false);
            memcpy(buffer.data, "abc", 3);
            uint8_t *block = buffer.data;
            int32_t capacity = buffer.capacity;
            // A failed Resize returns the old block and leaves size, capacity and contents
            // unchanged.
            EXPECT_EQ(buffer.Resize(request, false), block);
            EXPECT_EQ(buffer.size, 3);
            EXPECT_EQ(buffer.capacity, capacity);
            EXPECT_EQ(buffer.data, block);
            EXPECT_EQ(memcmp(buffer.data, "abc", 3), 0);
            buffer.Release();
        }
    }
    // Every container reports the failure as its size, and keeps its contents.
    StringBuffer text;
    text.Set("kept");
    // INT32_MAX − 1 characters plus the terminator need INT32_MAX bytes, which no capacity can
    // hold.
    text.SetLength(INT32_MAX - 1);
    EXPECT_EQ(Text(text), "kept");
    text.SetLength(1431655765);  // needs 1431655766 bytes: one above the limit
    EXPECT_EQ(Text(text), "kept");
    text.Release();
}

TEST(HeapBuffer, CopyFrom) {
    HeapBuffer source;
    source.Resize(5, false);
    memcpy(source.data, "hello", 5);
    HeapBuffer target;
    target.Resize(100000, false);
    // CopyFrom returns the target and reallocates its 100000-byte block down to the capacity of
    // the 5-byte copy.
    EXPECT_EQ(&target.CopyFrom(source), &target);
    ASSERT_EQ(target.size, 5);
    EXPECT_EQ(memcmp(target.data, "hello", 5), 0);
    EXPECT_EQ(target.capacity, 4000);  // shrunk: the copy was much smaller

    HeapBuffer empty;
    // Copying an empty buffer frees the target's block, and copying a buffer onto itself then
    // leaves it empty.
    target.CopyFrom(empty);
    EXPECT_EQ(target.size, 0);
    EXPECT_EQ(target.data, nullptr);
    target.CopyFrom(target);
    EXPECT_EQ(target.size, 0);
    source.Release();
    target.Release();
}

TEST(PtrList, AppendAtDeleteTake) {
    PtrList list;
    // An empty list answers null instead of failing, and has no block yet.
    EXPECT_EQ(list.At(0), nullptr);
    EXPECT_EQ(list.TakeFirst(), nullptr);
    EXPECT_EQ(list.size, 0);
    EXPECT_EQ(list.data, nullptr);

    int items[5];
    for (int &item : items) EXPECT_EQ(list.Append(&item), &item);
    ASSERT_EQ(list.Count(), 5);
    EXPECT_EQ(list.At(4), &items[4]);
    EXPECT_EQ(list.At(5), nullptr);
    EXPECT_EQ(list.At(-1), nullptr);

    // Out-of-range indexes are ignored, and deleting index 1 shifts the later entries down.
    list.DeleteAt(5);
    list.DeleteAt(-1);
    EXPECT_EQ(list.Count(), 5);
    list.DeleteAt(1);
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.At(0), &items[0]);
    EXPECT_EQ(list.At(1), &items[2]);
    EXPECT_EQ(list.At(3), &items[4]);

    // Taking from the front gives the order of Append.
    EXPECT_EQ(list.TakeFirst(), &items[0]);
    EXPECT_EQ(list.TakeFirst(), &items[2]);
    EXPECT_EQ(list.TakeFirst(), &items[3]);
    EXPECT_EQ(list.TakeFirst(), &items[4]);
    EXPECT_EQ(list.TakeFirst(), nullptr);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_NE(list.data, nullptr);  // the block is not given back
    list.Release();
    EXPECT_EQ(list.data, nullptr);
}

TEST(PtrList, ManyEntriesSurviveGrowth) {
    PtrList list;
    // 3000 entries force several reallocations, and every pointer must survive each move.
    static char items[3000];
    for (char &item : items) ASSERT_EQ(list.Append(&item), &item);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(list.At(i), &items[i]);
    list.Release();
}

TEST(StringBuffer, SetVariants) {
    StringBuffer s;
    // A buffer that was never set still reads as empty text.
    EXPECT_EQ(s.Length(), 0);
    EXPECT_STREQ(s.CStr(), "");

    // size counts the terminator: null and empty text both give 1, and "abcdef" gives 7.
    s.Set(nullptr);
    EXPECT_EQ(s.size, 1);
    EXPECT_STREQ(s.CStr(), "");
    s.Set("abcdef");
    EXPECT_EQ(s.size, 7);
    s.Set("");
    EXPECT_EQ(s.size, 1);
    EXPECT_STREQ(s.CStr(), "");

    // A length limit copies at most that many bytes and still stops at the terminator. A limit of
    // -1 copies the whole text.
    s.Set("abcdef", 3);
    EXPECT_EQ(Text(s), "abc");
    EXPECT_EQ(s.Length(), 3);
    s.Set("ab", 3);
    EXPECT_EQ(Text(s), "ab");
    s.Set("longer text", -1);
    EXPECT_EQ(Text(s), "longer text");
    s.Release();
}

TEST(StringBuffer, SetAndAppendFromTheBuffersOwnText) {
    StringBuffer s;
    s.Set("abcdefgh");
    // The source points three bytes into the buffer's own block.
    s.Set(s.CStr() + 3);
    EXPECT_EQ(Text(s), "defgh");
    EXPECT_EQ(s.size, 6);

    // Appending the buffer to itself has to grow, and the block moves while the text is read.
    std::string expected = "defgh";
    // Each round doubles the text, so after 12 rounds it holds 5 × 4096 = 20480 characters, and
    // the block has to move during a copy.
    for (int round = 0; round < 12; ++round) {
        s.Append(s.CStr());
        expected += expected;
        ASSERT_EQ(Text(s), expected) << round;
    }
    // A long text moved down over itself: source and target overlap by thousands of bytes.
    StringBuffer t;
    t.Set("0123456789");
    std::string big(5000, 'x');
    t.Append(big.c_str());
    t.Set(t.CStr() + 4);
    EXPECT_EQ(Text(t), "456789" + big);
    t.Release();
    s.Release();
}

TEST(StringBuffer, AppendOfItsOwnTailWhileGrowing) {
    StringBuffer s;
    // The text is 127 + 3 characters, so appending 129 more forces growth while the source is the
    // buffer's own tail.
    std::string text(127, 'a');
    text += "XYZ";
    s.Set(text.c_str());
    int32_t capacity = s.capacity;
    s.Append(s.CStr() + 1);
    EXPECT_GT(s.capacity, capacity);
    EXPECT_EQ(Text(s), text + text.substr(1));
    s.Release();
}

TEST(StringBuffer, AppendAndSetLength) {
    StringBuffer s;
    s.Append("");
    EXPECT_EQ(s.size, 1);
    s.Append("ab");
    EXPECT_EQ(Text(s), "ab");
    s.Append("");
    EXPECT_EQ(s.size, 3);
    s.Append(nullptr);
    EXPECT_EQ(Text(s), "ab");

    // SetLength pads with spaces when longer and cuts when shorter. Length 0 keeps the terminator,
    // so size stays 1.
    s.SetLength(5);
    EXPECT_EQ(Text(s), "ab   ");
    EXPECT_EQ(s.size, 6);
    s.SetLength(1);
    EXPECT_EQ(Text(s), "a");
    s.SetLength(0);
    EXPECT_EQ(s.size, 1);
    EXPECT_EQ(Text(s), "");
    s.Release();

    StringBuffer fresh;
    // A buffer that was never set pads from empty text.
    fresh.SetLength(2);
    EXPECT_EQ(Text(fresh), "  ");
    fresh.Release();
}

TEST(StringBuffer, WritableEmptyTextIsResetEachTime) {
    StringBuffer s;
    // An empty buffer still hands out a writable terminator. Writing into it must not show up
    // later in this buffer's text or in any other buffer's text.
    char *empty = s.MutableCStr();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(*empty, 0);
    *empty = 'Q';
    StringBuffer other;
    EXPECT_EQ(*other.MutableCStr(), 0);
    EXPECT_STREQ(s.CStr(), "");

    s.Set("x");
    // Once text is set, the writable pointer is the block itself.
    EXPECT_EQ(s.MutableCStr(), (char *)s.data);
    s.Release();
}

}  // namespace
