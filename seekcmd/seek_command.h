// The lumoseek command: arguments in, text or JSON lines out; the exit status is the result.
// It writes through the console module (console/console_output.h), as lumoindex does.
#pragma once

int RunSeekCommand(int argc, char **argv);
