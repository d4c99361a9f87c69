#include "tests/scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

std::string UniqueName(const char *prefix) {
    static std::mt19937_64 generator{std::random_device{}()};
    static unsigned counter = 0;
    std::ostringstream name;
    name << prefix << std::hex << generator() << '_' << ++counter;
    return name.str();
}

ScratchDir::ScratchDir() {
    path_ = fs::temp_directory_path() / UniqueName("lumo_scratch_");
    fs::create_directories(path_);
}

#ifdef _WIN32
// The run time's file-system library cannot walk paths of 260 characters or more, and the walk
// tests build deeper trees than that. Moving every directory two levels down up to the top,
// pass after pass, leaves a tree it can remove.
static void FlattenTree(const fs::path &root) {
    std::error_code ec;
    for (bool moved = true; moved;) {
        moved = false;
        std::vector<fs::path> grandchildren;
        for (const fs::directory_entry &child : fs::directory_iterator(root, ec)) {
            if (!child.is_directory(ec)) continue;
            for (const fs::directory_entry &grand : fs::directory_iterator(child.path(), ec)) {
                if (grand.is_directory(ec)) grandchildren.push_back(grand.path());
            }
        }
        for (const fs::path &directory : grandchildren) {
            fs::rename(directory, root / UniqueName("flat_"), ec);
            if (!ec) moved = true;
        }
    }
}
#endif

ScratchDir::~ScratchDir() {
    std::error_code ec;
#ifdef _WIN32
    FlattenTree(path_);
#endif
    fs::remove_all(path_, ec);
    // On Windows a file that a test left open cannot be removed: that is a handle leak.
    EXPECT_FALSE(ec) << "scratch directory " << path_ << " not removed: " << ec.message();
}

std::string ScratchDir::File(const std::string &relative) const {
    return (path_ / fs::u8path(relative)).u8string();
}

fs::path ScratchDir::MakeFile(const std::string &relative, const std::string &content) {
    fs::path full = path_ / fs::u8path(relative);
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
    return full;
}

fs::path ScratchDir::MakeDir(const std::string &relative) {
    fs::path full = path_ / fs::u8path(relative);
    fs::create_directories(full);
    return full;
}
