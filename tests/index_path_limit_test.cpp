// Index paths near the length the tool can hold, on the built tool: an index path that does not
// fit is never opened, neither to load nor to write. Cut short it would name some other file
// (`a.mp3.lumo`, another MP3 file, even the MP3 file itself) that the index would replace.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fileio/path_separator.h"
#include "tests/fixture_oracle.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kLongestIndexPath = 2015;  // the hook's 2016-byte capacity with its terminator

// The file-system library of the Windows run time needs the long-path prefix beyond 260
// characters; the tool itself is given the plain path.
fs::path Long(const std::string &path) {
#ifdef _WIN32
    return fs::path("\\\\?\\" + path);
#else
    return fs::path(path);
#endif
}

std::string ReadAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file (with its bytes) and directory under root.
std::map<std::string, std::string> Snapshot(const fs::path &root) {
    std::map<std::string, std::string> out;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().string();
        out[name] = entry.is_directory() ? "<dir>" : ReadAll(entry.path());
    }
    return out;
}

// An MP3 file path of exactly `length` bytes under `base`: directories of 200 letters, then a
// file name of at most 205 bytes.
std::string PathOfLength(const std::string &base, size_t length) {
    const std::string sep(1, kPathSeparator);
    std::string path = base + sep;
    size_t remaining = length - path.size();
    const size_t nameLength = 5 + (remaining - 5) % 201;
    while (remaining > nameLength) {
        path += std::string(200, 'd') + sep;
        remaining -= 201;
    }
    return path + std::string(nameLength - 4, 'a') + ".mp3";
}

TEST(IndexPathLimit, PathThatDoesNotFitIsNeverOpened) {
    FixtureOracle oracle;
    ASSERT_TRUE(LoadFixtureOracle("lame_vbr", &oracle));
    const std::string mp3Bytes = ReadAll(fs::u8path(LUMO_TEST_DATA_DIR) / "lame_vbr.mp3");
    const std::string sep(1, kPathSeparator);
    for (const bool subdir : {false, true}) {
        for (const size_t length : {1999u, 2005u, 2006u, 2014u, 2015u, 2016u, 2100u}) {
            SCOPED_TRACE(testing::Message() << (subdir ? "-subdir " : "") << length);
            ScratchDir dir;
            const std::string mp3 = PathOfLength(dir.Path().string(), length);
            ASSERT_EQ(mp3.size(), length);
            const std::string folder = mp3.substr(0, mp3.rfind(kPathSeparator));
            const std::string name = mp3.substr(folder.size() + 1);
            fs::create_directories(Long(folder));
            std::ofstream(Long(mp3), std::ios::binary) << mp3Bytes;
            // Files where a path cut to the limit would lead: beside the MP3 file, and in
            // peaks/ for -subdir.
            for (const std::string &whole :
                 {mp3 + ".lumoindex", folder + sep + "peaks" + sep + name + ".lumoindex"}) {
                if (whole.size() <= kLongestIndexPath) continue;
                const std::string cut = whole.substr(0, kLongestIndexPath);
                const fs::path parent = Long(cut).parent_path();
                if (cut.back() == kPathSeparator || fs::exists(Long(cut))) continue;
#ifdef _WIN32
                if (cut.back() == '.') continue;  // no plain Windows name ends in a dot
#endif
                fs::create_directories(parent);
                std::ofstream(Long(cut), std::ios::binary) << "another file";
            }
            const std::map<std::string, std::string> before = Snapshot(Long(dir.Path().string()));

            std::vector<std::string> arguments = {mp3};
            if (subdir) arguments.insert(arguments.begin(), "-subdir");
            const std::string index =
                subdir ? folder + sep + "peaks" + sep + name + ".lumoindex" : mp3 + ".lumoindex";
            const ToolRun run = RunTool(dir.Path(), arguments);
            EXPECT_EQ(run.exitCode, 0);
            // The file's line says that it got no index; the run counts no error.
            const bool fits = index.size() <= kLongestIndexPath;
            EXPECT_TRUE(run.output == "Processing file '" + mp3 + "'..." +
                                          (fits ? "" : "could not write index") + "\n0 errors\n")
                << run.output.substr(run.output.size() - std::min<size_t>(60, run.output.size()));
            std::map<std::string, std::string> after = Snapshot(Long(dir.Path().string()));
            if (fits) {
                EXPECT_TRUE(IndexFileMatches(Long(index), fs::u8path(mp3), oracle));
                after.erase(Long(index).string());
                if (subdir) after.erase(Long(index).parent_path().string());
            }
            EXPECT_TRUE(after == before) << "files changed beside the index file";
        }
    }
}

}  // namespace
