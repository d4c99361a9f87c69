/*
 * Builds the expected index of each MP3 fixture from its .expected text file, or of a freshly
 * synthesized stream, and checks an index file on disk against it. LoadFixtureOracle reads one
 * fixture through ReadOracle and adds its file size and frame count, and LoadFixtureOracles does
 * so for every .expected file in the data directory. StartDelay, EndPadding and GeometryOnly
 * derive from the oracle's fields the values the tool should write. IndexFileMatches compares
 * those with what ReadIndexFile parses, while LoadIndexInProcess runs the tool's own loader
 * instead.
 */
#include "tests/fixture_oracle.h"

#include <algorithm>
#include <fstream>

#include "fileio/path_utf8.h"
#include "mp3index/index_file.h"
#include "mp3index/seek_index.h"
#include "tests/index_file_contents.h"
#include "tests/mp3_synth.h"

namespace fs = std::filesystem;

namespace {

// Keys must come in this order, each followed by its value, and any missing, misnamed or
// unparsable pair fails. Offsets are read after "frames" until the stream ends or stops parsing as
// numbers. The load counts only when their number equals the declared frame count and is at least
// two, which GeometryOnly relies on.
bool ReadOracle(const fs::path &path, FixtureOracle *out) {
    std::ifstream in(path);
    std::string key;
    size_t frames = 0;
    if (!(in >> key >> out->version) || key != "version") return false;
    if (!(in >> key >> out->layer) || key != "layer") return false;
    if (!(in >> key >> out->vbr) || key != "vbr") return false;
    if (!(in >> key >> out->delay) || key != "delay") return false;
    if (!(in >> key >> out->padding) || key != "padding") return false;
    if (!(in >> key >> frames) || key != "frames") return false;
    uint32_t offset;
    while (in >> offset) out->offsets.push_back(offset);
    return out->offsets.size() == frames && frames >= 2;
}

}  // namespace

// Layer II and a missing LAME tag get fixed values. Otherwise a delay above 3200 counts as zero
// and the frame's sample count is added: version 0 with delay 576 gives 576 + 1152 + 529 = 2257.
int32_t FixtureOracle::StartDelay() const {
    if (layer == 2) return 482;
    if (delay < 0) return 1105;
    int32_t samplesPerFrame = version == 0 ? 1152 : 576;
    return (int32_t)(delay > 3200 ? 0 : delay) + samplesPerFrame + 529;
}

int32_t FixtureOracle::EndPadding() const {
    // A padding of 1000 gives 471, and any padding of 529 or less gives 0 through std::max.
    if (layer == 2 || delay < 0 || delay > 3200 || padding > 3200) return 0;
    return (int32_t)std::max(0L, padding - 529);
}

// Checks that the file is the first offset plus decodedFrames frames of the first frame's length,
// with at most 1024 bytes left over. Offsets starting 0 and 417 with 100 frames fit files of 41700
// to 42724 bytes. At least two offsets are needed.
bool FixtureOracle::GeometryOnly() const {
    if (layer != 3 || delay < 0 || vbr != 0) return false;
    int64_t length = (int64_t)offsets[1] - offsets[0];
    int64_t rest = (int64_t)mp3Size - (int64_t)decodedFrames * length - offsets[0];
    return rest >= 0 && rest <= 1024;
}

bool LoadFixtureOracle(const std::string &name, FixtureOracle *oracle) {
    fs::path data = fs::u8path(LUMO_TEST_DATA_DIR);
    fs::path mp3 = data / (name + ".mp3");
    *oracle = FixtureOracle();
    if (!fs::exists(mp3) || !ReadOracle(data / (name + ".expected"), oracle)) return false;
    oracle->name = name;
    oracle->mp3Size = fs::file_size(mp3);
    oracle->decodedFrames = oracle->offsets.size();
    return true;
}

std::vector<FixtureOracle> LoadFixtureOracles() {
    std::vector<FixtureOracle> out;
    // The error_code overload keeps a missing data directory from throwing, and the loop then
    // yields no fixtures.
    std::error_code ec;
    for (const fs::directory_entry &entry :
         fs::directory_iterator(fs::u8path(LUMO_TEST_DATA_DIR), ec)) {
        if (entry.path().extension() != ".expected") continue;
        FixtureOracle oracle;
        if (!LoadFixtureOracle(entry.path().stem().string(), &oracle)) {
            // A non-fatal failure, so the remaining fixtures still load.
            ADD_FAILURE() << "unreadable fixture " << entry.path();
            continue;
        }
        out.push_back(oracle);
    }
    // Directory order is unspecified, so sorting keeps the order of the tests stable.
    std::sort(out.begin(), out.end(),
              [](const FixtureOracle &a, const FixtureOracle &b) { return a.name < b.name; });
    return out;
}

void CopyFixtureMp3s(const std::vector<FixtureOracle> &fixtures, const fs::path &dir) {
    fs::create_directories(dir);
    fs::path data = fs::u8path(LUMO_TEST_DATA_DIR);
    for (const FixtureOracle &f : fixtures)
        fs::copy_file(data / (f.name + ".mp3"), dir / (f.name + ".mp3"),
                      fs::copy_options::overwrite_existing);
}

FixtureOracle WriteSyntheticMp3(const fs::path &path, int frames, size_t leadingJunk) {
    synth::Stream stream;
    stream.Junk(leadingJunk);
    stream.Frames(synth::FrameShape(), frames);
    EXPECT_TRUE(synth::WriteBytes(path.u8string(), stream.bytes)) << path;
    FixtureOracle oracle;
    oracle.name = path.stem().string();
    oracle.version = 0;
    oracle.layer = 3;
    oracle.vbr = 0;
    oracle.offsets = stream.frameOffsets;
    oracle.decodedFrames = oracle.offsets.size();
    oracle.mp3Size = stream.bytes.size();
    return oracle;
}

testing::AssertionResult IndexFileMatches(const fs::path &indexPath, const fs::path &mp3Path,
                                          const FixtureOracle &oracle) {
    const IndexFileContents file = ReadIndexFile(indexPath);
    if (!file.present) return testing::AssertionFailure() << "no index file " << indexPath;
    size_t n = oracle.offsets.size();
    // The file holds 16 bytes of header, 4 bytes per offset and an 8-byte trailer, so 10 frames
    // need 64 bytes. The size is checked first, so the later field checks read a complete file.
    if (file.fileSize != 24 + 4 * n)
        return testing::AssertionFailure() << indexPath << " is " << file.fileSize
                                           << " bytes, not " << 24 + 4 * n;
    if (std::string(file.magic) != "LIDX")
        return testing::AssertionFailure() << indexPath << ": bad magic";
    StatRecord st = {};
    if (StatUtf8(mp3Path.u8string().c_str(), &st) != 0)
        return testing::AssertionFailure() << "cannot stat " << mp3Path;
    // The stamp holds the MP3 file's mtime and size cut to 32 bits, so both sides are compared
    // after the same cast.
    if (file.time != (uint32_t)st.st_mtime || file.size != (uint32_t)st.st_size)
        return testing::AssertionFailure() << indexPath << ": stamp " << file.time << "/"
                                           << file.size << ", MP3 file "
                                           << (uint32_t)st.st_mtime << "/" << st.st_size;
    if (file.count != n)
        return testing::AssertionFailure() << indexPath << ": count " << file.count
                                           << ", decoder " << n;
    for (size_t i = 0; i < n; ++i) {
        if (file.offsets[i] != oracle.offsets[i])
            return testing::AssertionFailure() << indexPath << ": frame " << i << " at "
                                               << file.offsets[i] << ", decoder "
                                               << oracle.offsets[i];
    }
    if (file.startDelay != oracle.StartDelay() || file.endPadding != oracle.EndPadding())
        return testing::AssertionFailure() << indexPath << ": delay/padding " << file.startDelay
                                           << "/" << file.endPadding << ", expected "
                                           << oracle.StartDelay() << "/" << oracle.EndPadding();
    return testing::AssertionSuccess();
}

int32_t LoadIndexInProcess(const fs::path &mp3Path) {
    // The index is created, loaded and destroyed here, so only the loader's result leaves the
    // function.
    SeekIndex *index = new SeekIndex(mp3Path.u8string().c_str());
    int32_t result = LoadIndexFile(index);
    DestroyIndex(index);
    return result;
}
