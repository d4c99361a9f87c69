#include <cstdio>

#include "app/process_file.h"

// Interim: the directory scanner is not in the build yet, so no directory can be listed.
int32_t ScanDirectory(const char *path) {
    printf("Scaning directory '%s'...", path);
    fflush(stdout);
    printf("failed\n");
    return 1;
}
