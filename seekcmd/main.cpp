// Entry point of lumoseek.
#include "seekcmd/seek_command.h"

#ifdef LUMO_HAVE_CUT
#include <cstring>

#include "seekcmd/cut_command.h"
#endif

// `lumoseek cut ...` cuts a clip (where the build has a decoder); anything else describes files.
static int RunLumoseek(int argc, char **argv) {
#ifdef LUMO_HAVE_CUT
    if (argc > 1 && !std::strcmp(argv[1], "cut")) {
        return RunCutCommand(argc - 1, argv + 1);
    }
#endif
    return RunSeekCommand(argc, argv);
}

#ifdef _WIN32
#include <string>
#include <vector>

#include "platform/platform.h"

// The narrow arguments of `main` come in the ANSI code page, which cannot name every file; the
// library takes UTF-8 paths, so the wide arguments are converted to UTF-8 here.
int wmain(int argc, WCHAR **wideArgv) {
    std::vector<std::string> texts((size_t)argc);
    std::vector<char *> argv((size_t)argc + 1, nullptr);
    for (int i = 0; i < argc; ++i) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, nullptr, 0, nullptr,
                                              nullptr);
        texts[i].assign(bytes > 0 ? (size_t)bytes : 1, '\0');
        if (bytes > 0) {
            WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, &texts[i][0], bytes, nullptr,
                                nullptr);
        }
        argv[i] = &texts[i][0];
    }
    return RunLumoseek(argc, argv.data());
}
#else
int main(int argc, char **argv) { return RunLumoseek(argc, argv); }
#endif
