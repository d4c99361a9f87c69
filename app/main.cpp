// Entry point: options and paths, strictly from left to right; the error total is printed and
// becomes the exit status.
#include <cstdint>
#include <cstdio>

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

}  // namespace

int main(int argc, char **argv) {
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
        } else if (HasMp3Extension(argument)) {
            errors += ProcessFile(argument);
        } else {
            errors += ScanDirectory(argument);
        }
    }
    if (argc > 1) printf("%d errors\n", errors);
    return ExitStatusFor(errors);
}
