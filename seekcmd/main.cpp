// Entry point of lumoseek.
#include "seekcmd/seek_command.h"

int main(int argc, char **argv) { return RunSeekCommand(argc, argv, stdout, stderr); }
