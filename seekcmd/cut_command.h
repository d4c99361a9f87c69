// `lumoseek cut`: an exact clip of an MP3 file as a WAV file. argv[0] is "cut".
#pragma once

#include <cstdio>

int RunCutCommand(int argc, char **argv, FILE *out, FILE *err);
