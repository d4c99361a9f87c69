// Entry point: options and paths, strictly from left to right; the error total is printed and
// becomes the exit status.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/check_ahead.h"
#include "app/heap_tuning.h"
#include "app/mp3_extension.h"
#include "app/process_file.h"
#include "mp3index/run_flags.h"
#include "platform/platform.h"

namespace {

const char kUsage[] =
    "usage: %s [-subdir] [-forceforcbr] [file.mp3] [path] [...]\n\n"
    "   -subdir: put generated .lumoindex files in peaks/ subdirectory\n"
    "   -forceforcbr: generate .lumoindex for CBR files\n";

// Windows hands the whole total to the caller. POSIX keeps only the low 8 bits of a status, so
// 256 errors would read as success there: anything above 255 is reported as 255.
int ExitStatusFor(int32_t errors) {
#ifdef _WIN32
    return errors;
#else
    return errors > 255 ? 255 : errors;
#endif
}

int Run(int argc, char **argv) {
    TuneHeapForManyFiles();
    if (argc < 2) {
        // A launcher may start us without even a program name.
        const char *program = (argc > 0 && argv[0] != nullptr) ? argv[0] : "lumoindex";
        printf(kUsage, program);
    }
    int32_t errors = 0;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (_stricmp(argument, "-subdir") == 0) {
            SubdirMode = true;
        } else if (_stricmp(argument, "-forceforcbr") == 0) {
            ForceCbrIndex = true;
        } else if (ParseCheckAheadOption(argument)) {
            // the window for the directories that follow
        } else if (HasMp3Extension(argument)) {
            errors += ProcessFile(argument);
        } else {
            errors += ScanDirectory(argument);
        }
    }
    if (argc > 1) printf("%d errors\n", errors);
    return ExitStatusFor(errors);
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

// A console shows our UTF-8 text as it is only with UTF-8 as its output code page. The code page
// belongs to the console, which outlives us: the one it had is put back at the end. Redirected
// output is UTF-8 bytes either way.
UINT UseUtf8Console() {
    DWORD consoleMode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &consoleMode)) return 0;
    UINT previous = GetConsoleOutputCP();
    if (previous == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return 0;
    return previous;
}

}  // namespace

int wmain(int argc, WCHAR **wideArgv) {
    char **argv = Utf8Arguments(argc, wideArgv);
    if (argv == nullptr) return 1;  // no memory even for the arguments: nothing was done
    UINT previousCodePage = UseUtf8Console();
    int status = Run(argc, argv);
    fflush(stdout);
    if (previousCodePage != 0) SetConsoleOutputCP(previousCodePage);
    free(argv);
    return status;
}
#else
int main(int argc, char **argv) { return Run(argc, argv); }
#endif
