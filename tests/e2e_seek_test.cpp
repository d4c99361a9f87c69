// The built lumoseek executable, run as a user or a script runs it: exit status, where its words
// go, and plans that are the library's own, in text and as JSON lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mp3index/run_flags.h"
#include "seek/include/lumoseek.h"
#include "tests/scan_harness.h"
#include "tests/scratch_dir.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own fixture object and scratch directory. Two test MP3s are copied in, one
// index file is written and an unreadable file is added, so every table row below sees the same
// files.
class SeekTool : public testing::Test {
protected:
    void SetUp() override {
        for (const char *name : {"lame_vbr", "twolame_layer2"}) {
            fs::copy_file(fs::u8path(LUMO_TEST_DATA_DIR) / (std::string(name) + ".mp3"),
                          scratch_.Path() / (std::string(name) + ".mp3"));
        }
        // Only lame_vbr.mp3 gets an index beforehand. twolame_layer2.mp3 has none, which the -t
        // row relies on.
        ScanFile(scratch_.File("lame_vbr.mp3"), kSyncReader, true);  // its index file
        // A .mp3 made only of 5000 'Z' bytes. In the mixed row it must fail with exit 1 and be
        // named on standard error, while lame_vbr.mp3 still prints.
        scratch_.MakeFile("noise.mp3", std::string(5000, 'Z'));
    }
    ToolRun Run(const std::vector<std::string> &arguments) {
        // The scratch directory is handed over with the arguments, so the bare file names in the
        // rows refer to the files SetUp made.
        return RunSeekTool(scratch_.Path(), arguments);
    }

    ScratchDir scratch_;
};

TEST_F(SeekTool, ExitStatusAndStreams) {
    // The exit statuses in the table are 0 when every file plans, 1 when any file fails, and 2 for
    // bad usage: an unknown option, -s without a value, or no file at all.
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char *inOut;  // expected on standard output ("" anything)
        const char *inErr;  // expected on standard error ("" nothing at all)
    } cases[] = {
        {{"--help"}, 0, "lumoseek", ""},
        {{"-s", "0", "-s", "1000", "lame_vbr.mp3"}, 0, "decode from byte", ""},
        {{"-t", "1.5", "twolame_layer2.mp3"}, 0, "decode from byte", ""},  // scanned at open
        {{"-j", "-s", "5", "lame_vbr.mp3"}, 0, "\"byte_offset\":", ""},
        {{"-s", "99999999", "lame_vbr.mp3"}, 1, "", "lame_vbr.mp3"},
        {{"missing.mp3"}, 1, "", "missing.mp3"},
        {{"noise.mp3", "lame_vbr.mp3"}, 1, "lame_vbr.mp3", "noise.mp3"},
        {{"-j", "missing.mp3"}, 1, "\"file\":", "missing.mp3"},
        {{"--frobnicate", "lame_vbr.mp3"}, 2, "", "--frobnicate"},
        {{"-s", "lame_vbr.mp3"}, 2, "", "-s"},
        {{}, 2, "", "lumoseek"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ToolRun run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // An empty inOut always passes, since find("") returns 0.
        EXPECT_NE(run.output.find(c.inOut), std::string::npos) << run.output;
        // Runs that succeed must leave standard error exactly empty, not merely free of one word.
        if (*c.inErr) {
            EXPECT_NE(run.errors.find(c.inErr), std::string::npos) << run.errors;
        } else {
            EXPECT_EQ(run.errors, "");
        }
    }
}

// What the command prints is the library's plan: one JSON line per file, each plan's fields.
TEST_F(SeekTool, JsonPlansAreTheLibrarys) {
    lumoseek_stream *stream = nullptr;
    ASSERT_EQ(lumoseek_open(scratch_.File("lame_vbr.mp3").c_str(), &stream), LUMOSEEK_OK);
    std::vector<std::string> arguments = {"--json"};
    std::vector<lumoseek_plan> plans;
    for (uint64_t sample : {0, 1, 1152, 31999, 63999}) {
        // The plan is zero-initialised, so any field the library leaves untouched still compares
        // as 0.
        lumoseek_plan plan{};
        ASSERT_EQ(lumoseek_plan_at(stream, sample, &plan), LUMOSEEK_OK);
        plans.push_back(plan);
        arguments.push_back("-s");
        arguments.push_back(std::to_string(sample));
    }
    lumoseek_close(stream);
    arguments.push_back("lame_vbr.mp3");
    arguments.push_back("lame_vbr.mp3");
    const ToolRun run = Run(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2);
    size_t at = 0;
    for (int file = 0; file < 2; ++file) {
        for (const lumoseek_plan &plan : plans) {
            // The keys, their order and the absence of spaces must match the tool's JSON byte for
            // byte.
            const std::string fields =
                "\"byte_offset\":" + std::to_string(plan.byte_offset) +
                ",\"start_frame\":" + std::to_string(plan.start_frame) +
                ",\"target_frame\":" + std::to_string(plan.target_frame) +
                ",\"discard\":" + std::to_string(plan.discard) +
                ",\"end\":" + std::to_string(plan.end);
            // The search resumes at the previous match's start, so the plans must appear in sample
            // order, first file then second. Two samples with identical plans may match the same
            // text.
            at = run.output.find(fields, at);
            ASSERT_NE(at, std::string::npos) << fields << " in " << run.output;
        }
    }
}

}  // namespace
