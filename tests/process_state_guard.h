// Everything process-wide that a test may change: the run flags and the check-ahead window, the
// index-path, write-error and file-turn hooks, the reader's shared refill phase, the fault
// switchboard and the working directory.
// The guard remembers them when it is made and puts them back when it goes, with every armed
// fault dropped. test_main.cpp wraps each test in one, so a test that sets any of them needs no
// clean-up of its own, even when it fails half-way; a test can also hold one for a single case.
#pragma once

#include <cstdint>
#include <filesystem>

#include "fileio/file_writer.h"
#include "mp3index/index_file.h"

class ProcessStateGuard {
public:
    ProcessStateGuard();
    ~ProcessStateGuard();
    ProcessStateGuard(const ProcessStateGuard &) = delete;
    ProcessStateGuard &operator=(const ProcessStateGuard &) = delete;

private:
    bool subdirMode_;
    bool forceCbrIndex_;
    IndexPathHookFn indexPathHook_;
    WriteErrorHookFn writeErrorHook_;
    int32_t firstFillCounter_;
    int32_t checkAheadWindow_;
    int64_t checkAheadSlowCheck_;
    int32_t coldScansBeforeReadingIntoCache_;
    int32_t forgetReadsIntoCacheBelowFreePercent_;
    void (*fileTurnHook_)(const char *);
    std::filesystem::path workingDirectory_;
};
