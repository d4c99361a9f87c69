// The lumoseek command: arguments in, text or JSON lines out; the exit status is the result.
#pragma once

#include <cstdio>

int RunSeekCommand(int argc, char **argv, FILE *out, FILE *err);
