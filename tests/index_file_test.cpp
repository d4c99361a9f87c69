// The index side file: naming (also in -subdir mode), loading and validation, and writing
// (failed and aborted writes are in fault_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio/file_writer.h"
#include "fileio/path_separator.h"
#include "fileio/path_utf8.h"
#include "mp3index/index_file.h"
#include "mp3index/run_flags.h"
#include "mp3index/seek_index.h"
#include "tests/mp3_synth.h"
#include "tests/scan_harness.h"
#include "tests/scratch_dir.h"
#include "tests/whole_file.h"

namespace fs = std::filesystem;

namespace {

void PutLittleEndian(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}

// Index file bytes for the MP3 file at mp3, stamped as it is now unless told otherwise.
struct IndexImage {
    char magic[5] = "LIDX";
    int64_t timeDelta = 0;
    int64_t sizeDelta = 0;
    uint32_t count = 3;
    uint32_t tableEntries = 3;  // entries actually present
    bool trailer = true;
    size_t extra = 0;

    std::vector<uint8_t> Bytes(const std::string &mp3) const {
        StatRecord record;
        std::memset(&record, 0, sizeof record);
        EXPECT_EQ(StatUtf8(mp3.c_str(), &record), 0);
        std::vector<uint8_t> b(magic, magic + 4);
        PutLittleEndian(b, (uint32_t)(record.st_mtime + timeDelta));
        PutLittleEndian(b, (uint32_t)(record.st_size + sizeDelta));
        PutLittleEndian(b, count);
        for (uint32_t i = 0; i < tableEntries; ++i) PutLittleEndian(b, 1000 + i * 417);
        if (trailer) {
            PutLittleEndian(b, 2257);
            PutLittleEndian(b, 471);
        }
        b.insert(b.end(), extra, 0xEE);
        return b;
    }
};

class IndexFile : public testing::Test {
protected:
    void SetUp() override {
        mp3_ = (dir_.Path() / "a.mp3").string();
        synth::Stream s;
        s.Frames(synth::FrameShape(), 10);
        ASSERT_TRUE(synth::WriteBytes(mp3_, s.bytes));
    }
    // Loads into a fresh index whose fields hold markers, and reports what changed.
    int32_t Load(SeekIndex **out) {
        SeekIndex *index = new SeekIndex(mp3_.c_str());
        index->frameCount = -7;
        index->startDelay = -8;
        index->endPadding = -9;
        const int32_t result = LoadIndexFile(index);
        *out = index;
        return result;
    }

    ScratchDir dir_;
    std::string mp3_;
};

TEST_F(IndexFile, ValidatesHeaderAgainstTheMp3File) {
    struct Case {
        const char *what;
        IndexImage image;
        int32_t result;
    };
    auto image = [](auto change) {
        IndexImage i;
        change(i);
        return i;
    };
    const Case cases[] = {
        {"valid", IndexImage(), 0},
        {"trailing bytes", image([](IndexImage &i) { i.extra = 100; }), 0},
        {"4 s later", image([](IndexImage &i) { i.timeDelta = 4; }), 0},
        {"4 s earlier", image([](IndexImage &i) { i.timeDelta = -4; }), 0},
        {"5 s later", image([](IndexImage &i) { i.timeDelta = 5; }), -1},
        {"5 s earlier", image([](IndexImage &i) { i.timeDelta = -5; }), -1},
        {"one hour later", image([](IndexImage &i) { i.timeDelta = 3600; }), 0},
        {"one hour earlier", image([](IndexImage &i) { i.timeDelta = -3600; }), 0},
        {"hour + 4", image([](IndexImage &i) { i.timeDelta = 3604; }), 0},
        {"hour - 4", image([](IndexImage &i) { i.timeDelta = 3596; }), 0},
        {"-hour - 4", image([](IndexImage &i) { i.timeDelta = -3604; }), 0},
        {"hour + 5", image([](IndexImage &i) { i.timeDelta = 3605; }), -1},
        {"hour - 5", image([](IndexImage &i) { i.timeDelta = 3595; }), -1},
        {"half an hour", image([](IndexImage &i) { i.timeDelta = 1800; }), -1},
        {"two hours", image([](IndexImage &i) { i.timeDelta = 7200; }), -1},
        {"size + 1", image([](IndexImage &i) { i.sizeDelta = 1; }), -1},
        {"size - 1", image([](IndexImage &i) { i.sizeDelta = -1; }), -1},
        {"count 0", image([](IndexImage &i) { i.count = 0; i.tableEntries = 0; }), -1},
        {"wrong magic", image([](IndexImage &i) { std::memcpy(i.magic, "LIDY", 4); }), -1},
        {"trailer missing", image([](IndexImage &i) { i.trailer = false; }), -1},
        {"table cut short", image([](IndexImage &i) { i.count = 4; }), -1},
        {"count beyond 32 bits of size", image([](IndexImage &i) { i.count = 0xFFFFFFFF; }), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(synth::WriteBytes(IndexPathOf(mp3_), c.image.Bytes(mp3_)));
        SeekIndex *index;
        EXPECT_EQ(Load(&index), c.result);
        if (c.result == 0) {
            EXPECT_EQ(index->frameCount, 3);
            EXPECT_EQ(index->frameTableOffset, 16);
            EXPECT_EQ(index->startDelay, 2257);
            EXPECT_EQ(index->endPadding, 471);
            EXPECT_NE(index->indexReader, nullptr);
        } else {
            EXPECT_EQ(index->frameCount, -7);
            EXPECT_EQ(index->frameTableOffset, 0);
            EXPECT_EQ(index->startDelay, -8);
            EXPECT_EQ(index->endPadding, -9);
            EXPECT_EQ(index->indexReader, nullptr);
        }
        DestroyIndex(index);
    }
}

TEST_F(IndexFile, ShortAndMissingFiles) {
    SeekIndex *index;
    EXPECT_EQ(Load(&index), 1);  // no index file
    DestroyIndex(index);

    const std::vector<uint8_t> full = IndexImage().Bytes(mp3_);
    for (size_t size : {0u, 4u, 15u}) {
        ASSERT_TRUE(synth::WriteBytes(IndexPathOf(mp3_),
                                      std::vector<uint8_t>(full.begin(), full.begin() + size)));
        EXPECT_EQ(Load(&index), -1) << size;
        EXPECT_EQ(index->indexReader, nullptr);
        DestroyIndex(index);
    }

    // The MP3 file itself gone: not even the index file is opened.
    ASSERT_TRUE(synth::WriteBytes(IndexPathOf(mp3_), full));
    fs::remove(mp3_);
    EXPECT_EQ(Load(&index), 1);
    EXPECT_EQ(index->frameCount, -7);
    DestroyIndex(index);
}

TEST_F(IndexFile, SingleFrameLoadsButIsNotKeptOpen) {
    IndexImage one;
    one.count = 1;
    one.tableEntries = 1;
    ASSERT_TRUE(synth::WriteBytes(IndexPathOf(mp3_), one.Bytes(mp3_)));
    SeekIndex *index;
    EXPECT_EQ(Load(&index), 0);
    EXPECT_EQ(index->frameCount, 1);
    EXPECT_EQ(index->frameTableOffset, 16);
    EXPECT_EQ(index->indexReader, nullptr);
    EXPECT_EQ(index->startDelay, 2257);
    DestroyIndex(index);
}

TEST_F(IndexFile, WritesHeaderTableAndTrailer) {
    SeekIndex *index = new SeekIndex(mp3_.c_str());
    index->startDelay = 1105;
    index->endPadding = 3;
    FileWriter *writer = CreateIndexFile(index);
    ASSERT_NE(writer, nullptr);
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < 5000; ++i) {  // several write-behind blocks
        offsets.push_back(i * 417u + 0x80000000u);
        AppendFrameOffset(writer, offsets.back());
    }
    index->startDelay = -1;
    FinishIndexFile(writer, index, 5000);

    const IndexFileContents file = ReadIndexFile(IndexPathOf(mp3_));
    StatRecord record;
    std::memset(&record, 0, sizeof record);
    ASSERT_EQ(StatUtf8(mp3_.c_str(), &record), 0);
    EXPECT_STREQ(file.magic, "LIDX");
    EXPECT_EQ(file.time, (uint32_t)record.st_mtime);
    EXPECT_EQ(file.size, (uint32_t)record.st_size);
    EXPECT_EQ(file.count, 5000u);
    EXPECT_EQ(file.fileSize, 24u + 4u * 5000u);
    EXPECT_EQ(file.offsets, offsets);
    EXPECT_EQ(file.startDelay, -1);
    EXPECT_EQ(file.endPadding, 3);
    // Described at once from what was written, without reading the file back.
    EXPECT_EQ(index->frameCount, 5000);
    EXPECT_EQ(index->frameTableOffset, 16);
    EXPECT_EQ(index->startDelay, -1);
    EXPECT_EQ(index->indexReader, nullptr);
    DestroyIndex(index);
    EXPECT_EQ(WriteErrorHook, nullptr);
}

TEST_F(IndexFile, ReplacesAStaleFileAndSurvivesAnUncreatableOne) {
    // A longer stale file is replaced, not overwritten in part.
    ASSERT_TRUE(synth::WriteBytes(IndexPathOf(mp3_), std::vector<uint8_t>(100000, 0x55)));
    ScanOutcome out = ScanFile(mp3_, kToolReader, true);
    EXPECT_EQ(out.frameCount, 10);
    EXPECT_EQ(ReadIndexFile(IndexPathOf(mp3_)).fileSize, 24u + 40u);

    // A directory where the index file should be: the offsets stay in memory.
    fs::remove(IndexPathOf(mp3_));
    fs::create_directory(IndexPathOf(mp3_));
    out = ScanFile(mp3_, kToolReader, true);
    EXPECT_EQ(out.frameCount, 10);
    EXPECT_EQ(out.memoryOffsets.size(), 10u);
    EXPECT_EQ(out.frameTableOffset, 0);
}

TEST_F(IndexFile, NeverWritesThroughALinkPlantedAsTheIndexFile) {
    if (kPathSeparator == '\\') GTEST_SKIP() << "symbolic links need privileges on Windows";
    const std::string victim = (dir_.Path() / "victim.txt").string();
    ASSERT_TRUE(synth::WriteBytes(victim, std::vector<uint8_t>(100, 'v')));
    fs::create_symlink(fs::u8path(victim), fs::u8path(IndexPathOf(mp3_)));
    const ScanOutcome out = ScanFile(mp3_, kToolReader, true);
    EXPECT_EQ(ReadWholeFile(victim), std::vector<uint8_t>(100, 'v'));
    // The scan goes on without an index file.
    EXPECT_EQ(out.frameCount, 10);
    EXPECT_EQ(out.memoryOffsets.size(), 10u);
}

// -------- naming --------

std::string Built(const std::string &mp3, int32_t capacity = 2016) {
    std::vector<char> out((size_t)capacity + 16, 'x');
    BuildIndexPath(mp3.c_str(), out.data(), capacity, true, ".lumoindex");
    return out.data();
}

TEST_F(IndexFile, PathNextToTheMp3File) {
    EXPECT_EQ(Built(mp3_), mp3_ + ".lumoindex");
    EXPECT_EQ(IndexPathHook, &BuildIndexPath);
    // Up to capacity - 1 bytes fit; a longer path comes back empty, never cut (cut short, it
    // would name some other file).
    EXPECT_EQ(Built(std::string(2005, 'd')), std::string(2005, 'd') + ".lumoindex");
    EXPECT_EQ(Built(std::string(2006, 'd')), "");
    EXPECT_EQ(Built(std::string(3000, 'd') + ".mp3"), "");
    EXPECT_EQ(Built("ab", 13), "ab.lumoindex");
    EXPECT_EQ(Built("ab.mp3", 8), "");
    // In -subdir mode the same holds for the path inside peaks, and no peaks is made for it.
    SubdirMode = true;
    const std::string sep(1, kPathSeparator);
    const std::string dir = dir_.Path().string();
    const int32_t fits = (int32_t)(dir + sep + "peaks" + sep + "a.mp3.lumoindex").size() + 1;
    EXPECT_EQ(Built(dir + sep + "a.mp3", fits), dir + sep + "peaks" + sep + "a.mp3.lumoindex");
    EXPECT_TRUE(fs::is_directory(dir_.Path() / "peaks"));
    fs::remove_all(dir_.Path() / "peaks");
    EXPECT_EQ(Built(dir + sep + "a.mp3", fits - 1), "");
    EXPECT_FALSE(fs::exists(dir_.Path() / "peaks"));
}

TEST_F(IndexFile, SubdirModePutsNewFilesIntoPeaks) {
    SubdirMode = true;
    const std::string sep(1, kPathSeparator);
    const std::string dir = dir_.Path().string();
    const std::string peaks = dir + sep + "peaks";
    EXPECT_EQ(Built(mp3_), peaks + sep + "a.mp3.lumoindex");
    EXPECT_TRUE(fs::is_directory(peaks));

    // Scans write there, and loads find it there.
    ScanOutcome out = ScanFile(mp3_, kToolReader, true);
    EXPECT_EQ(out.frameTableOffset, 16);
    EXPECT_EQ(ReadIndexFile(peaks + sep + "a.mp3.lumoindex").count, 10u);
    EXPECT_FALSE(FileExists(IndexPathOf(mp3_)));
    SeekIndex *index;
    EXPECT_EQ(Load(&index), 0);
    DestroyIndex(index);

    // An index file already beside the MP3 file keeps being used, and no peaks is made.
    fs::remove_all(peaks);
    ASSERT_TRUE(synth::WriteBytes(IndexPathOf(mp3_), IndexImage().Bytes(mp3_)));
    EXPECT_EQ(Built(mp3_), IndexPathOf(mp3_));
    EXPECT_EQ(Load(&index), 0);
    DestroyIndex(index);
    EXPECT_FALSE(fs::exists(peaks));

    // So does an empty one (left by a run that was cut off): it is replaced where it lies.
    ASSERT_TRUE(synth::WriteBytes(IndexPathOf(mp3_), {}));
    EXPECT_EQ(Built(mp3_), IndexPathOf(mp3_));
    out = ScanFile(mp3_, kToolReader, true);
    EXPECT_EQ(out.frameTableOffset, 16);
    EXPECT_EQ(ReadIndexFile(IndexPathOf(mp3_)).count, 10u);
    EXPECT_FALSE(fs::exists(peaks));
}

// The peaks directory of a path that must take the wide form (256 bytes or more) but cannot,
// since it is not UTF-8 (an old Latin-1 folder name): its raw bytes still make the directory.
TEST_F(IndexFile, SubdirModeOnALongPathThatIsNotUtf8) {
    if (kPathSeparator == '\\') GTEST_SKIP() << "file names are UTF-16 on Windows";
    SubdirMode = true;
    const std::string dir =
        dir_.Path().string() + "/caf\xE9 " + std::string(200, 'x') + "/" + std::string(100, 'y');
    ASSERT_TRUE(fs::create_directories(dir));
    const std::string mp3 = dir + "/song.mp3";
    EXPECT_EQ(Built(mp3), dir + "/peaks/song.mp3.lumoindex");
    EXPECT_TRUE(fs::is_directory(dir + "/peaks"));
}

TEST_F(IndexFile, SubdirModeForABareFileName) {
    SubdirMode = true;
    if (kPathSeparator == '\\') {
        // Windows roots the directory at the current drive; not made here on purpose.
        GTEST_SKIP() << "would create \\peaks at the root of the drive";
    }
    fs::current_path(dir_.Path());
    EXPECT_EQ(Built("b.mp3"), "peaks/b.mp3.lumoindex");
    EXPECT_TRUE(fs::is_directory(dir_.Path() / "peaks"));
    // A root-level file keeps its root.
    EXPECT_EQ(Built("/nonexistent-dir/c.mp3"), "/nonexistent-dir/peaks/c.mp3.lumoindex");
}

TEST_F(IndexFile, NullHookUsesTheFixedName) {
    SubdirMode = true;
    IndexPathHook = nullptr;
    ScanOutcome out = ScanFile(mp3_, kToolReader, true);
    EXPECT_EQ(out.frameTableOffset, 16);
    EXPECT_EQ(ReadIndexFile(IndexPathOf(mp3_)).count, 10u);
    EXPECT_FALSE(fs::exists(dir_.Path() / "peaks"));
}

}  // namespace
