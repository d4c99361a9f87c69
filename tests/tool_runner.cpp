#include "tests/tool_runner.h"

#include "platform/platform.h"

#include <cstdlib>

#include "tests/scratch_dir.h"
#include "tests/whole_file.h"

namespace fs = std::filesystem;

namespace {

std::string WithoutCarriageReturns(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// The summary line is the one right before the last line ("N errors").
void SplitOffSummary(const std::string output, ToolRun *run) {
    run->output = output;
    if (output.size() < 2) return;
    const size_t lastLine = output.rfind('\n', output.size() - 2);
    if (lastLine == std::string::npos) return;
    const size_t summaryStart = lastLine == 0 ? 0 : output.rfind('\n', lastLine - 1);
    const size_t from = summaryStart == std::string::npos ? 0 : summaryStart + 1;
    const std::string line = output.substr(from, lastLine - from);
    if (line.find(" files: ") == std::string::npos) return;
    run->summary = line;
    run->output = output.substr(0, from) + output.substr(lastLine + 1);
}

#ifdef _WIN32
std::string Quote(const std::string &text) { return "\"" + text + "\""; }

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
#endif

}  // namespace

std::string ToolCommand() { return LUMO_TOOL_LAUNCHER + QuoteArgument(LUMO_TOOL_PATH); }
std::string SeekToolCommand() { return LUMO_TOOL_LAUNCHER + QuoteArgument(LUMO_SEEK_TOOL_PATH); }

#ifdef _WIN32
// The C run time splits the command line: backslashes right before the closing quote would
// escape it, so a trailing run of them is doubled.
std::string QuoteArgument(const std::string &text) {
    size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') ++trailing;
    return Quote(text + std::string(trailing, '\\'));
}
#else
std::string QuoteArgument(const std::string &text) { return Quote(text); }
#endif

namespace {

ToolRun RunProgram(const char *program, const fs::path &workDir,
                   const std::vector<std::string> &arguments, bool splitSummary) {
    ToolRun run;
    std::error_code ec;
    if (!fs::is_directory(workDir, ec)) return run;
    fs::path outFile = fs::temp_directory_path() / (UniqueName("lumo_run_") + ".out");
    fs::path errFile = fs::temp_directory_path() / (UniqueName("lumo_run_") + ".err");

    std::string command;
#ifdef _WIN32
    // cmd.exe: the line does not start with a quote, so cmd keeps every quote as written.
    command = "cd /d " + Quote(workDir.u8string()) + " && " +
              Quote(WindowsSlashes(program));
#else
    // A walk that never ends must fail the test, not hang it: killed after two minutes (124).
    command = "cd " + Quote(workDir.string()) + " && timeout 120 " + LUMO_TOOL_LAUNCHER +
              QuoteArgument(program);
#endif
    for (const std::string &argument : arguments) command += " " + QuoteArgument(argument);
    command += " >" + Quote(outFile.string()) + " 2>" + Quote(errFile.string());

#ifdef _WIN32
    // The wide command line: the narrow one would pass through the ANSI code page and lose
    // every character outside it.
    int units = MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, nullptr, 0);
    std::wstring wideCommand((size_t)(units > 0 ? units : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, &wideCommand[0], units);
    int status = _wsystem(wideCommand.c_str());
    // Under Wine on a loaded machine cmd now and then fails to start a program it ran a moment
    // before (9009, "not recognised"), or cmd itself does not start (-1): the tool never ran,
    // so it is started once more.
    constexpr int kCmdCouldNotStart = 9009;
    if (status == kCmdCouldNotStart || status == -1) status = _wsystem(wideCommand.c_str());
#else
    int status = std::system(command.c_str());
#endif
#ifdef _WIN32
    run.exitCode = status;
#else
    // A wait status: the exit code sits in bits 8..15 when the tool ended normally.
    run.exitCode = (status != -1 && (status & 0x7f) == 0) ? (status >> 8) & 0xff : -1;
#endif
    run.output = WithoutCarriageReturns(ReadWholeFileText(outFile));
    if (splitSummary) SplitOffSummary(run.output, &run);
    run.errors = WithoutCarriageReturns(ReadWholeFileText(errFile));
    fs::remove(outFile, ec);
    fs::remove(errFile, ec);
    return run;
}

}  // namespace

ToolRun RunTool(const fs::path &workDir, const std::vector<std::string> &arguments) {
    return RunProgram(LUMO_TOOL_PATH, workDir, arguments, true);
}

ToolRun RunSeekTool(const fs::path &workDir, const std::vector<std::string> &arguments) {
    return RunProgram(LUMO_SEEK_TOOL_PATH, workDir, arguments, false);
}
