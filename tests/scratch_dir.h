// The tests' one scratch directory: fresh and empty under the system's temporary directory,
// unique to its object (several test processes may share the temporary directory), and removed
// with its contents when the object goes away.
#pragma once

#include <filesystem>
#include <string>

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::filesystem::path &Path() const { return path_; }
    // The UTF-8 path of `relative` (given in UTF-8) inside the directory; nothing is created.
    std::string File(const std::string &relative) const;
    // Creates the directories and an empty (or given) file at `relative`; returns its full path.
    std::filesystem::path MakeFile(const std::string &relative, const std::string &content = "");
    std::filesystem::path MakeDir(const std::string &relative);

private:
    std::filesystem::path path_;
};

// Test programs share one way of naming their temporary files.
std::string UniqueName(const char *prefix);
