#include "app/process_file.h"

#include <cstdio>

// Interim: the file reader is not in the build yet, so no file can be opened.
int32_t ProcessFile(const char *path) {
    printf("Processing file '%s'...", path);
    fflush(stdout);
    printf("error opening");
    printf("\n");
    return 1;
}
