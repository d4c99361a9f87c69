// The test program's entry: every test runs inside a ProcessStateGuard, and a request for a
// child entry (child_process.h) runs that entry instead of the tests.
#include <gtest/gtest.h>

#include <memory>

#include "app/check_ahead.h"
#include "tests/child_process.h"
#include "tests/process_state_guard.h"

namespace {

class RestoreProcessState : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override { guard_.reset(new ProcessStateGuard); }
    // Called once the test's fixture is gone, so nothing of the test still relies on the state.
    void OnTestEnd(const testing::TestInfo &) override { guard_.reset(); }

    std::unique_ptr<ProcessStateGuard> guard_;
};

}  // namespace

int main(int argc, char **argv) {
    int exitCode = 0;
    if (RunChildRequest(argc, argv, &exitCode)) return exitCode;
    testing::InitGoogleTest(&argc, argv);
    // Files are read into the cache ahead of their turns once scans are seen reading from the
    // disk, which a test's files just written seldom need, but may where the machine is short of
    // memory: here only the tests that ask for those reads get them, and the others see the
    // same opens whatever else runs.
    ColdScansBeforeReadingIntoCache = INT32_MAX;
    testing::UnitTest::GetInstance()->listeners().Append(new RestoreProcessState);
    return RUN_ALL_TESTS();
}
