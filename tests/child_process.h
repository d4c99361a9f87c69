// A test that needs a second process (share modes hold between processes) runs this test
// program again with "--child=<name>:<argument>". main() then runs the entry registered under
// that name instead of the tests and exits with its result, so the entry never shows as a test.
#pragma once

#include <string>

typedef int (*ChildEntry)(const std::string &argument);

// For static registration in the file that owns the entry: `const bool registered = ...`.
bool RegisterChildEntry(const char *name, ChildEntry entry);

// Runs the registered entry `name` in a new process of this program, its output discarded.
// Returns its exit code, or -1 when it could not be run or did not end normally.
int RunChild(const char *name, const std::string &argument);

// main()'s part: true when the arguments ask for a child entry, with its result in *exitCode.
bool RunChildRequest(int argc, char **argv, int *exitCode);
