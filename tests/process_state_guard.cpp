/*
 * Copies every process-wide run flag, hook, reader and check-ahead setting, and the working
 * directory, when the guard is constructed. All of them are written back when it is destroyed, so
 * a test that changes them leaves nothing behind, even after a failed assertion. Destruction also
 * calls ForgetCheckSpeed and resets the fault switchboard.
 */
#include "tests/process_state_guard.h"

#include "app/check_ahead.h"
#include "fileio/file_reader.h"
#include "mp3index/run_flags.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"

ProcessStateGuard::ProcessStateGuard()
    : subdirMode_(SubdirMode),
      forceCbrIndex_(ForceCbrIndex),
      indexPathHook_(IndexPathHook),
      writeErrorHook_(WriteErrorHook),
      firstFillCounter_(FirstFillCounter),
      checkAheadWindow_(CheckAheadWindow),
      checkAheadSlowCheck_(CheckAheadSlowCheckMicroseconds),
      coldScansBeforeReadingIntoCache_(ColdScansBeforeReadingIntoCache),
      forgetReadsIntoCacheBelowFreePercent_(ForgetReadsIntoCacheBelowFreePercent),
      fileTurnHook_(FileTurnHook) {
    // The error_code form keeps the constructor from throwing. On failure the path stays empty,
    // and the destructor then leaves the working directory alone.
    std::error_code ignored;
    workingDirectory_ = std::filesystem::current_path(ignored);
}

ProcessStateGuard::~ProcessStateGuard() {
    SubdirMode = subdirMode_;
    ForceCbrIndex = forceCbrIndex_;
    IndexPathHook = indexPathHook_;
    WriteErrorHook = writeErrorHook_;
    FirstFillCounter = firstFillCounter_;
    CheckAheadWindow = checkAheadWindow_;
    CheckAheadSlowCheckMicroseconds = checkAheadSlowCheck_;
    ColdScansBeforeReadingIntoCache = coldScansBeforeReadingIntoCache_;
    ForgetReadsIntoCacheBelowFreePercent = forgetReadsIntoCacheBelowFreePercent_;
    ForgetCheckSpeed();
    FileTurnHook = fileTurnHook_;
    // Called last among the settings, after every hook is put back.
    fault::Reset();
    std::error_code ignored;
    if (!workingDirectory_.empty()) std::filesystem::current_path(workingDirectory_, ignored);
}
