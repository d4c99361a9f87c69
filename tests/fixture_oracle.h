// What the encoder fixtures (tests/data/*.mp3) must index to, taken from libmpg123's view of
// each file (tests/data/*.expected, written by tests/data/make_fixtures.sh), and checks of an
// index file on disk against it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct FixtureOracle {
    std::string name;  // file name without ".mp3"
    int version = -1, layer = -1, vbr = -1;
    long delay = -1, padding = -1;  // from the LAME tag; -1 when there is none
    std::vector<uint32_t> offsets;  // every frame the tool indexes, the Xing/Info frame included
    size_t decodedFrames = 0;       // libmpg123's count of frames
    uint64_t mp3Size = 0;

    int32_t StartDelay() const;
    int32_t EndPadding() const;
    // An "Info" stream whose tag frame count accounts for the whole file keeps only its
    // geometry and gets no index file unless one is forced.
    bool GeometryOnly() const;
};

// The fixture tests/data/<name>.mp3 with its .expected file; false when either is unusable.
bool LoadFixtureOracle(const std::string &name, FixtureOracle *oracle);
// Every fixture that has an .expected file, sorted by name.
std::vector<FixtureOracle> LoadFixtureOracles();

// Copies the fixtures' MP3 files into `dir` (created if needed).
void CopyFixtureMp3s(const std::vector<FixtureOracle> &fixtures, const std::filesystem::path &dir);

// Writes a plain MPEG-1 Layer III stream of `frames` frames (no tag) to `path` and returns
// what its index must hold. Large ones keep a scan and its index writing busy for a while.
// `leadingJunk` zero bytes before the first frame shift every offset (and keep the file's size
// when one frame's worth of them replaces the first frame).
FixtureOracle WriteSyntheticMp3(const std::filesystem::path &path, int frames,
                                size_t leadingJunk = 0);

// The index file at `indexPath` is a complete, up-to-date index of the MP3 file `mp3Path`
// with exactly the frames, delay and padding of `oracle`.
testing::AssertionResult IndexFileMatches(const std::filesystem::path &indexPath,
                                          const std::filesystem::path &mp3Path,
                                          const FixtureOracle &oracle);

// Runs the tool's own loader on a fresh index object for `mp3Path`: 0 when an index file
// loads, as the next run of the tool would take it.
int32_t LoadIndexInProcess(const std::filesystem::path &mp3Path);
