// Runs the built lumoindex executable (LUMO_TOOL_PATH) as a user would, in a chosen working
// directory, and captures its standard output and exit code. Works natively and, in the Windows
// build, under Wine (through cmd.exe). Also a scratch directory that removes itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct ToolRun {
    std::string output;  // standard output, line ends normalised to "\n"
    int exitCode = -1;   // -1 when the tool could not be run at all
};

// Arguments are passed as they are (bytes); none may contain a quote character.
ToolRun RunTool(const std::filesystem::path &workDir, const std::vector<std::string> &arguments);

// A fresh, empty directory under the system's temporary directory, removed with its contents
// when the object goes away.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::filesystem::path &Path() const { return path_; }
    // Creates the directories and an empty (or given) file at `relative`; returns its full path.
    std::filesystem::path MakeFile(const std::string &relative, const std::string &content = "");
    std::filesystem::path MakeDir(const std::string &relative);

private:
    std::filesystem::path path_;
};
