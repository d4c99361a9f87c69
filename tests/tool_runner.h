// Runs the built lumoindex executable (LUMO_TOOL_PATH) as a user would, in a chosen working
// directory, and captures its standard output and exit code. Works natively and, in the Windows
// build, under Wine (through cmd.exe).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"  // where a test runs the tool

struct ToolRun {
    // Standard output, line ends normalised to "\n", without the summary line before
    // "N errors" (most tests look at the progress lines; the summary is in `summary`).
    std::string output;
    std::string summary;  // "N files: ...", without its line end; empty when there was none
    std::string errors;   // standard error, line ends normalised
    int exitCode = -1;    // -1 when the tool could not be run at all
};

// Arguments are passed as they are: bytes on POSIX; UTF-8 text on Windows, handed over on the
// wide command line. None may contain a quote character.
ToolRun RunTool(const std::filesystem::path &workDir, const std::vector<std::string> &arguments);
// The same for the built lumoseek (LUMO_SEEK_TOOL_PATH); all of its standard output is in
// `output`.
ToolRun RunSeekTool(const std::filesystem::path &workDir,
                    const std::vector<std::string> &arguments);

// The start of a shell command that runs the tool: its quoted path, behind the emulator that a
// cross build runs it under (QEMU for Linux ARM64; none natively).
std::string ToolCommand();
std::string SeekToolCommand();

// One argument quoted for the command interpreter that runs the tool (sh; cmd.exe on Windows).
std::string QuoteArgument(const std::string &text);
