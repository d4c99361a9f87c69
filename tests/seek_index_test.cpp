// The shared cache of seek indexes: one reference-counted object per name, kept sorted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/file_reader.h"
#include "mp3index/seek_index.h"
#include "tests/mp3_synth.h"
#include "tests/scan_harness.h"
#include "tests/scratch_dir.h"

namespace {

// Lists the cached names in slot order, so that tests can check the order IndexCache keeps.
std::vector<std::string> CachedNames() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < IndexCache.Count(); ++i) {
        names.push_back(static_cast<SeekIndex *>(IndexCache.At(i))->name.CStr());
    }
    return names;
}

TEST(SeekIndexCache, SharesOneObjectPerNameIgnoringAsciiCase) {
    // The cache is shared by the whole process, so this check holds only if earlier tests released
    // everything they acquired.
    ASSERT_EQ(IndexCache.Count(), 0);
    SeekIndex *a = AcquireIndex("music/Song.mp3", nullptr, false);
    // This name differs only in ASCII case, so it finds the same object and raises its count to 2.
    // The stored name keeps the first spelling.
    SeekIndex *b = AcquireIndex("MUSIC/song.MP3", nullptr, true);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2);
    EXPECT_STREQ(a->name.CStr(), "music/Song.mp3");
    // Nothing to load or scan: an empty description, cached like any other.
    EXPECT_EQ(a->frameCount, 0);
    // With no reader there is nothing to scan, so the description stays empty.
    EXPECT_EQ(a->streamKind, StreamKind::Unknown);
    EXPECT_EQ(IndexCache.Count(), 1);

    ReleaseIndex(b);
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(IndexCache.Count(), 1);
    ReleaseIndex(a);
    EXPECT_EQ(IndexCache.Count(), 0);

    // The last release removed the entry, so this call builds a new object that keeps this
    // spelling.
    SeekIndex *again = AcquireIndex("music/song.mp3", nullptr, false);
    EXPECT_EQ(again->refCount, 1);
    EXPECT_STREQ(again->name.CStr(), "music/song.mp3");
    ReleaseIndex(again);
    EXPECT_EQ(IndexCache.Count(), 0);
}

TEST(SeekIndexCache, KeepsNamesSortedAndRemovesInPlace) {
    SeekIndex *b = AcquireIndex("B", nullptr, false);
    SeekIndex *a = AcquireIndex("a", nullptr, false);
    SeekIndex *c = AcquireIndex("C", nullptr, false);
    EXPECT_EQ(CachedNames(), (std::vector<std::string>{"a", "B", "C"}));
    // "b" finds "B" and raises its count to 2. The first release below leaves all three names
    // cached; the second removes "B".
    EXPECT_EQ(AcquireIndex("b", nullptr, false), b);
    ReleaseIndex(b);
    EXPECT_EQ(CachedNames().size(), 3u);
    ReleaseIndex(b);
    EXPECT_EQ(CachedNames(), (std::vector<std::string>{"a", "C"}));
    // Many names, in an order that is not sorted, come out sorted and are all found again.
    std::vector<SeekIndex *> held;
    for (int i = 0; i < 200; ++i) {
        // 37 and 200 share no factor, so i*37 mod 200 reaches each of 0..199 exactly once (1→37,
        // 2→74, 6→22). That gives 200 new names, which with "a" and "C" makes 202.
        const std::string name = "n" + std::to_string((i * 37) % 200);
        held.push_back(AcquireIndex(name.c_str(), nullptr, false));
    }
    const std::vector<std::string> names = CachedNames();
    ASSERT_EQ(names.size(), 202u);
    for (size_t i = 1; i < names.size(); ++i) {
        // A strictly smaller case-blind comparison proves both ascending order and that no name is
        // cached twice; as strings, "n10" sorts before "n2".
        EXPECT_LT(_stricmp(names[i - 1].c_str(), names[i].c_str()), 0);
    }
    for (int i = 0; i < 200; ++i) {
        const std::string name = "N" + std::to_string((i * 37) % 200);
        // The upper-case spelling finds the object held above. Two releases are needed: one for
        // this acquisition and one for the earlier one.
        SeekIndex *found = AcquireIndex(name.c_str(), nullptr, false);
        EXPECT_EQ(found, held[(size_t)i]);
        ReleaseIndex(found);
        ReleaseIndex(found);
    }
    ReleaseIndex(a);
    ReleaseIndex(c);
    EXPECT_EQ(IndexCache.Count(), 0);
}

TEST(SeekIndexCache, ScansWithAReaderAndLeavesIndexFilesAlone) {
    ScratchDir dir;
    const std::string path = (dir.Path() / "x.mp3").string();
    synth::Stream s;
    s.Frames(synth::FrameShape(), 20);
    ASSERT_TRUE(synth::WriteBytes(path, s.bytes));

    FileReader reader(path.c_str(), ReadMode::ReadAheadUnbuffered, 8192, 4, kNoMemoryHold);
    // With a reader given and no index files wanted, the scan fills the in-memory table at 4 bytes
    // per frame and writes nothing to disk.
    SeekIndex *index = AcquireIndex(path.c_str(), &reader, false);
    EXPECT_EQ(index->frameCount, 20);
    EXPECT_EQ(index->offsetTable.Available(), 20 * 4);
    EXPECT_EQ(index->startDelay, 1105);
    EXPECT_FALSE(FileExists(IndexPathOf(path)));

    // A second acquisition neither loads nor scans: the reader passed is not touched.
    FileReader unused((dir.Path() / "missing.mp3").string().c_str(), ReadMode::Sync, 8192, 1,
                      kNoMemoryHold);
    // The object is already cached, so neither the reader nor the index-file flag is used.
    EXPECT_EQ(AcquireIndex(path.c_str(), &unused, true), index);
    EXPECT_FALSE(FileExists(IndexPathOf(path)));
    ReleaseIndex(index);
    ReleaseIndex(index);

    // With index files wanted, the scan writes one and the next acquisition loads it.
    SeekIndex *written = AcquireIndex(path.c_str(), &reader, true);
    EXPECT_EQ(written->frameCount, 20);
    EXPECT_EQ(written->frameTableOffset, 16);
    EXPECT_EQ(ReadIndexFile(IndexPathOf(path)).offsets, s.frameOffsets);
    ReleaseIndex(written);
    // With no reader given, the description comes from the index file written above, and an index
    // reader is left open on it.
    SeekIndex *loaded = AcquireIndex(path.c_str(), nullptr, true);
    EXPECT_EQ(loaded->frameCount, 20);
    EXPECT_EQ(loaded->startDelay, 1105);
    EXPECT_NE(loaded->indexReader, nullptr);
    ReleaseIndex(loaded);
    EXPECT_EQ(IndexCache.Count(), 0);
}

}  // namespace
