// POSIX backend: what the layer asks of a file's status, asked so that a network file system
// can answer it from what its client already holds where that answer is as good.
#pragma once

#include <sys/stat.h>

// stat(), fstat() and lstat() without the access time, which nothing in this layer reports: a
// read marks only that time stale, and asking for it would send the next query of the file to
// the server (one round trip per scanned file over a share). Every other field is asked for and
// is as fresh as the file system's own rules make it. 0 or -1 with errno, as the calls they
// replace; st_atim is the time the client holds, or zero.
int PathStatus(const char *path, struct stat *status);
int LinkStatus(const char *path, struct stat *status);  // the link itself, as lstat()
int DescriptorStatus(int fd, struct stat *status);

// Whether `path` leads to a directory, from the names and types the system knows already where
// it knows them: an inode never changes its type, so nothing needs to be asked again of a file
// server for it (the walk to the path still checks each name as the system's rules require).
bool LeadsToDirectory(const char *path);
