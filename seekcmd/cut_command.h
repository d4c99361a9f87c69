// `lumoseek cut`: an exact clip of an MP3 file as a WAV file. argv[0] is "cut". It writes
// through the console module (console/console_output.h), as the rest of lumoseek does.
#pragma once

int RunCutCommand(int argc, char **argv);
