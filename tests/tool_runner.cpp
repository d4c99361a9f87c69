#include "tests/tool_runner.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each run and each scratch directory gets a name of its own: several test processes may share
// the temporary directory.
std::string UniqueName(const char *prefix) {
    static std::mt19937_64 generator{std::random_device{}()};
    static unsigned counter = 0;
    std::ostringstream name;
    name << prefix << std::hex << generator() << '_' << ++counter;
    return name.str();
}

std::string ReadWholeFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string WithoutCarriageReturns(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

#ifdef _WIN32
std::string Quote(const std::string &text) { return "\"" + text + "\""; }

// The C run time splits the command line: backslashes right before the closing quote would
// escape it, so a trailing run of them is doubled.
std::string QuoteArgument(const std::string &text) {
    size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') ++trailing;
    return Quote(text + std::string(trailing, '\\'));
}

std::string WindowsSlashes(std::string text) {
    for (char &c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}
#else
std::string Quote(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string QuoteArgument(const std::string &text) { return Quote(text); }
#endif

}  // namespace

ToolRun RunTool(const fs::path &workDir, const std::vector<std::string> &arguments) {
    ToolRun run;
    std::error_code ec;
    if (!fs::is_directory(workDir, ec)) return run;
    fs::path outFile = fs::temp_directory_path() / (UniqueName("lumo_run_") + ".out");
    fs::path errFile = fs::temp_directory_path() / (UniqueName("lumo_run_") + ".err");

    std::string command;
#ifdef _WIN32
    // cmd.exe: the line does not start with a quote, so cmd keeps every quote as written.
    command = "cd /d " + Quote(workDir.string()) + " && " +
              Quote(WindowsSlashes(LUMO_TOOL_PATH));
#else
    // A walk that never ends must fail the test, not hang it: killed after two minutes (124).
    command = "cd " + Quote(workDir.string()) + " && timeout 120 " + Quote(LUMO_TOOL_PATH);
#endif
    for (const std::string &argument : arguments) command += " " + QuoteArgument(argument);
    command += " >" + Quote(outFile.string()) + " 2>" + Quote(errFile.string());

    int status = std::system(command.c_str());
#ifdef _WIN32
    run.exitCode = status;
#else
    // A wait status: the exit code sits in bits 8..15 when the tool ended normally.
    run.exitCode = (status != -1 && (status & 0x7f) == 0) ? (status >> 8) & 0xff : -1;
#endif
    run.output = WithoutCarriageReturns(ReadWholeFile(outFile));
    fs::remove(outFile, ec);
    fs::remove(errFile, ec);
    return run;
}

ScratchDir::ScratchDir() {
    path_ = fs::temp_directory_path() / UniqueName("lumo_scratch_");
    fs::create_directories(path_);
}

#ifdef _WIN32
// The run time's file-system library cannot walk paths of 260 characters or more, and the walk
// tests build deeper trees than that. Moving every directory two levels down up to the top,
// pass after pass, leaves a tree it can remove.
void FlattenTree(const fs::path &root) {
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
