// What the fuzz targets share: a private scratch directory and whole-file writes. Inputs go
// through real files because the code under test opens files by path.
//
// The directory is LUMO_FUZZ_DIR when set, else /dev/shm when it exists (a memory file system:
// unbuffered opens fall back to the cache there, which keeps tens of thousands of runs a second
// off the disk), else the system's temporary directory. Each process gets its own subdirectory,
// so parallel fuzzing jobs do not share files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fuzz {

inline const std::filesystem::path &ScratchDirectory() {
    static const std::filesystem::path directory = [] {
        namespace fs = std::filesystem;
        std::error_code error;
        fs::path base;
        if (const char *chosen = std::getenv("LUMO_FUZZ_DIR")) {
            base = chosen;
        } else if (fs::is_directory("/dev/shm", error)) {
            base = "/dev/shm";
        } else {
            base = fs::temp_directory_path(error);
        }
        std::random_device random;
        fs::path path = base / ("lumo_fuzz_" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path, error);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchDirectory(), ignored);
        });
        return path;
    }();
    return directory;
}

inline std::string ScratchFile(const char *name) { return (ScratchDirectory() / name).string(); }

inline bool WriteWholeFile(const std::string &path, const uint8_t *data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// Crashes in a way that libFuzzer reports with the input, when an invariant does not hold.
#define FUZZ_CHECK(condition)                                                                \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

}  // namespace fuzz
