// Entry point: options and paths, strictly from left to right; the error total is printed and
// becomes the exit status. Before anything is done the arguments are looked over once, for a
// request for help or the version and for an option the tool does not know.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/check_ahead.h"
#include "app/heap_tuning.h"
#include "app/mp3_extension.h"
#include "app/process_file.h"
#include "app/progress_status.h"
#include "app/run_output.h"
#include "app/version.h"
#include "console/console_output.h"
#include "console/shown_name.h"
#include "fileio/path_utf8.h"
#include "mp3index/run_flags.h"
#include "platform/platform.h"

namespace {

// The first lines are those of the first versions, which scripts may know; doc/lumoindex.1 says
// the same.
const char kUsage[] =
    "usage: %s [-subdir] [-forceforcbr] [file.mp3] [path] [...]\n\n"
    "   -subdir: put generated .lumoindex files in peaks/ subdirectory\n"
    "   -forceforcbr: generate .lumoindex for CBR files\n"
    "   -ahead=N: check up to N files ahead for up-to-date indexes (0-256, default 64)\n"
    "   -q, --quiet: print only the lines that end with a reason or an error, and the summary\n"
    "   --json: one JSON object per line for each file, and a last one with the summary\n"
    "   --no-progress: no status line on standard error (drawn only when it is a terminal)\n"
#ifdef _WIN32
    "   -h, --help, /?: print this text and exit\n"
#else
    "   -h, --help: print this text and exit\n"
#endif
    "   --version: print the version and exit\n"
    "   --: every argument after it is a path\n"
    "\n"
    "Options apply to the paths after them (-q and --json to the whole run). A path ending in\n"
    ".mp3 is indexed, a directory is walked for .mp3 files. Names are printed as they are, but\n"
    "a control character as \\xNN. The exit status is the number of errors.\n";

// An unknown option, as usage errors exit in other tools. A directory whose name begins with '-'
// is still reached as ./-name.
const int kUsageErrorStatus = 2;

bool IsOption(const char *argument, const char *option) { return _stricmp(argument, option) == 0; }
bool IsIndexOption(const char *argument) {
    return IsOption(argument, "-subdir") || IsOption(argument, "-forceforcbr") ||
           IsCheckAheadOption(argument);
}
// Options that set how the whole run reports, wherever they stand.
bool IsOutputOption(const char *argument) {
    return IsOption(argument, "-q") || IsOption(argument, "--quiet") ||
           IsOption(argument, "--json") || IsOption(argument, "--no-progress");
}
bool IsEndOfOptions(const char *argument) { return strcmp(argument, "--") == 0; }
// "-ahead=" with a value that is not a whole number from 0 to the bound.
bool IsBadCheckAheadValue(const char *argument) {
    const char prefix[] = "-ahead=";
    for (size_t i = 0; i < sizeof prefix - 1; ++i) {
        const char c = argument[i];
        if ((c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c) != prefix[i]) return false;
    }
    return !IsCheckAheadOption(argument);
}
bool IsHelpRequest(const char *argument) {
#ifdef _WIN32
    if (IsOption(argument, "/?")) return true;
#endif
    return IsOption(argument, "-h") || IsOption(argument, "--help");
}

// Windows hands the whole total to the caller. POSIX keeps only the low 8 bits of a status, so
// 256 errors would read as success there: anything above 255 is reported as 255.
int ExitStatusFor(int32_t errors) {
#ifdef _WIN32
    return errors;
#else
    return errors > 255 ? 255 : errors;
#endif
}

bool progressWanted = true;

// Help, the version or an unknown option, whichever comes first, ends the run before anything is
// done: the status to exit with, or -1 to go on. *lastPath is the last path's argument number.
int LookOverArguments(int argc, char **argv, const char *program, int *lastPathOut) {
    int &lastPath = *lastPathOut;
    lastPath = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (optionsEnded) {
            lastPath = i;
            continue;
        }
        if (IsEndOfOptions(argument)) {
            optionsEnded = true;
            continue;
        }
        if (IsOption(argument, "-q") || IsOption(argument, "--quiet")) {
            if (RunOutputStyle != OutputStyle::Json) RunOutputStyle = OutputStyle::Quiet;
            continue;
        }
        if (IsOption(argument, "--json")) {
            RunOutputStyle = OutputStyle::Json;  // JSON lines are for scripts: all of them
            continue;
        }
        if (IsOption(argument, "--no-progress")) {
            progressWanted = false;
            continue;
        }
        if (IsHelpRequest(argument)) {
            OutPrint(kUsage, program);
            return 0;
        }
        if (IsOption(argument, "--version")) {
            OutPrint("lumoindex %s\n", kLumoVersion);
            return 0;
        }
        if (IsBadCheckAheadValue(argument)) {
            const ShownName shown(argument);
            ErrLine("'%s': the number of files to check ahead is out of range (0 to %d)",
                    shown.Text(), (int)kMaxCheckAheadWindow);
            return kUsageErrorStatus;
        }
        if (argument[0] == '-' && !IsIndexOption(argument)) {
            const ShownName shown(argument);
            ErrLine("unknown option '%s' (see lumoindex --help; a path that begins with '-' is "
                    "written ./%s, or after --)", shown.Text(), shown.Text());
            return kUsageErrorStatus;
        }
        if (!IsIndexOption(argument)) lastPath = i;
    }
    for (int i = lastPath + 1; i < argc; ++i) {
        if (IsOutputOption(argv[i]) || IsEndOfOptions(argv[i])) continue;
        const ShownName shown(argv[i]);
        ErrLine("warning: '%s' has no effect: no path follows it", shown.Text());
    }
    return -1;
}

// A path argument that the loop below would walk as a directory.
bool IsDirectoryPath(const char *argument, bool optionsEnded) {
    if (!optionsEnded && argument[0] == '-') return false;
    return !HasMp3Extension(argument) && !IsExistingNonDirectoryUtf8(argument);
}

int Run(int argc, char **argv) {
    TuneHeapForManyFiles();
    // A launcher may start us without even a program name.
    const char *program = (argc > 0 && argv[0] != nullptr) ? argv[0] : "lumoindex";
    if (argc < 2) {
        OutPrint(kUsage, program);
        OutFlush();
        return OutputErrors();
    }
    int lastPath = 0;
    const int early = LookOverArguments(argc, argv, program, &lastPath);
    if (early >= 0) {
        OutFlush();
        return early + OutputErrors();
    }
    if (progressWanted) StartProgress(RunOutputStyle == OutputStyle::Lines);
    int32_t errors = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (!optionsEnded && argument[0] == '-') {
            if (IsEndOfOptions(argument)) {
                optionsEnded = true;  // every argument after it is a path
            } else if (IsOption(argument, "-subdir")) {
                SubdirMode = true;
            } else if (IsOption(argument, "-forceforcbr")) {
                ForceCbrIndex = true;
            } else {
                // -ahead=N sets the window for the directories that follow; -q and --json were
                // taken when the arguments were looked over (they are the whole run's).
                ParseCheckAheadOption(argument);
            }
            continue;
        }
        if (HasMp3Extension(argument)) {
            if (i == lastPath) ProgressLastPath();
            ProgressFileFound();
            if (i == lastPath) ProgressWalkEnded();
            errors += ProcessFile(argument);
        } else if (IsExistingNonDirectoryUtf8(argument)) {
            // `lumoindex *` in an album folder names the cover picture too: no error.
            const ShownName shown(argument);
            ErrLine("skipping '%s': not an .mp3 file", shown.Text());
        } else {
            // Directories named one after the other (`lumoindex */`) are walked as one: checks
            // ahead and files behind run on from one into the next.
            std::vector<const char *> directories{argument};
            while (i + 1 < argc && IsDirectoryPath(argv[i + 1], optionsEnded)) {
                directories.push_back(argv[++i]);
            }
            errors += ScanDirectories(directories.data(), (int32_t)directories.size(),
                                      i == lastPath);
        }
    }
    // A write that failed counts once, whether it fails before the last lines or with them.
    const int32_t outputErrorsBefore = OutputErrors();
    errors += outputErrorsBefore;
    EndRunOutput(errors);
    OutFlush();
    return ExitStatusFor(errors + OutputErrors() - outputErrorsBefore);
}

}  // namespace

#ifdef _WIN32
// Windows side of the entry point. The narrow arguments of `main` come in the ANSI code page,
// where every character outside it turns into '?' and a name such as "Música" is no UTF-8: the
// walk below it would lose its non-ASCII names and its deep paths. The wide arguments hold every
// name; they are turned into UTF-8 here, so every path is UTF-8 from the start, like the names
// that the walk finds. (Linked with -municode: the C run time then splits the wide command line
// by the same rules as the narrow one, and no further system library is needed.)
namespace {

// argv as UTF-8, in one block: the pointers first, then the texts. Null when out of memory.
char **Utf8Arguments(int argc, WCHAR **wideArgv) {
    size_t bytes = ((size_t)argc + 1) * sizeof(char *);
    for (int i = 0; i < argc; ++i) {
        bytes += (size_t)WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, nullptr, 0, nullptr,
                                             nullptr);
    }
    char **argv = (char **)malloc(bytes);
    if (argv == nullptr) return nullptr;
    char *text = (char *)(argv + argc + 1);
    char *end = (char *)argv + bytes;
    for (int i = 0; i < argc; ++i) {
        argv[i] = text;
        int written = WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, text, (int)(end - text),
                                          nullptr, nullptr);
        if (written <= 0) {
            free(argv);
            return nullptr;
        }
        text += written;
    }
    argv[argc] = nullptr;
    return argv;
}

}  // namespace

int wmain(int argc, WCHAR **wideArgv) {
    char **argv = Utf8Arguments(argc, wideArgv);
    if (argv == nullptr) return 1;  // no memory even for the arguments: nothing was done
    int status = Run(argc, argv);
    free(argv);
    return status;
}
#else
int main(int argc, char **argv) { return Run(argc, argv); }
#endif
