/*
 * Lets a test start this same executable as a second process that runs one named entry function
 * instead of the tests. RegisterChildEntry fills a name-to-function map, RunChild builds a
 * "--child=name:argument" command and runs it through the shell, and RunChildRequest, called from
 * main, finds that flag and runs the matching entry.
 */
#include "tests/child_process.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "tests/tool_runner.h"

namespace {

constexpr char kChildFlag[] = "--child=";

// A function-local static is built on first use, so registrations made from other files' static
// initializers never reach an unbuilt map.
std::map<std::string, ChildEntry> &Entries() {
    static std::map<std::string, ChildEntry> entries;
    return entries;
}

}  // namespace

bool RegisterChildEntry(const char *name, ChildEntry entry) {
    Entries()[name] = entry;
    return true;
}

int RunChild(const char *name, const std::string &argument) {
#ifdef _WIN32
    (void)name;
    (void)argument;
    return -1;
#else
    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return -1;
    const std::string request = kChildFlag + std::string(name) + ":" + argument;
    const std::string command =
        LUMO_SELF_LAUNCHER + QuoteArgument(self) + " " + QuoteArgument(request) + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // The low 7 bits hold a terminating signal, so a code is returned only when they are zero:
    // status 0x0300 gives 3.
    return (status != -1 && (status & 0x7f) == 0) ? (status >> 8) & 0xff : -1;
#endif
}

bool RunChildRequest(int argc, char **argv, int *exitCode) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kChildFlag, sizeof kChildFlag - 1) != 0) continue;
        const std::string request = argv[i] + sizeof kChildFlag - 1;
        const size_t colon = request.find(':');
        const auto entry = Entries().find(request.substr(0, colon));
        // A flag without a colon, or a name no one registered, reports 127.
        if (colon == std::string::npos || entry == Entries().end()) {
            *exitCode = 127;
        } else {
            *exitCode = entry->second(request.substr(colon + 1));
        }
        return true;
    }
    return false;
}
