// Runs one command and records its wall time and peak resident set, with more precision than
// /usr/bin/time gives: writes "<wall seconds> <max RSS in KiB> <exit status> <CPU seconds>"
// (user + system) to the result file.
// The command inherits standard output and error.
// Usage: run_timed <result file> <program> [arguments...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s result-file program [arguments...]\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return 2;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE *result = std::fopen(argv[1], "w");
    if (result == nullptr) return 2;
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                       usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    std::fprintf(result, "%.6f %ld %d %.6f\n", seconds, usage.ru_maxrss, code, cpu);
    std::fclose(result);
    return 0;
}
