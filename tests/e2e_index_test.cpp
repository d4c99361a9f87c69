// The built tool on copies of real encoder files: the index files it leaves must agree with
// libmpg123's view of each file, be left alone while they match their MP3 file, be replaced
// when they are stale or broken, and survive two runs at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/process_file.h"
#include "mp3index/seek_index.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/fixture_oracle.h"
#include "tests/scratch_dir.h"
#include "tests/tool_runner.h"
#include "tests/whole_file.h"

namespace fs = std::filesystem;

namespace {

class E2eIndexTest : public testing::Test {
protected:
    void SetUp() override {
        fixtures_ = LoadFixtureOracles();
        ASSERT_GE(fixtures_.size(), 5u) << "encoder fixtures missing in " << LUMO_TEST_DATA_DIR;
        dir_ = scratch_.Path() / "music";
        CopyFixtureMp3s(fixtures_, dir_);
    }

    fs::path Mp3(const FixtureOracle &f) const { return dir_ / (f.name + ".mp3"); }
    fs::path Index(const FixtureOracle &f) const { return dir_ / (f.name + ".mp3.lumoindex"); }
    std::string Dir() const { return dir_.u8string(); }

    ToolRun Run(std::vector<std::string> arguments) {
        ToolRun run = RunTool(scratch_.Path(), arguments);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return run;
    }

    // Every fixture that should have an index file has a correct one.
    void ExpectAllIndexesCorrect() {
        for (const FixtureOracle &f : fixtures_) {
            SCOPED_TRACE(f.name);
            if (f.GeometryOnly()) {
                EXPECT_FALSE(fs::exists(Index(f)));
            } else {
                EXPECT_TRUE(IndexFileMatches(Index(f), Mp3(f), f));
            }
        }
    }

    // Moves every index file's modification time a day back: a rewrite then shows as a newer
    // time, without waiting for the clock.
    void MarkIndexesOld() {
        for (const FixtureOracle &f : fixtures_) {
            if (fs::exists(Index(f)))
                fs::last_write_time(Index(f), fs::last_write_time(Index(f)) - std::chrono::hours(24));
        }
    }
    bool Rewritten(const FixtureOracle &f, fs::file_time_type before) const {
        return fs::last_write_time(Index(f)) != before;
    }

    void RunConcurrently(bool requireComplete);

    ScratchDir scratch_;
    fs::path dir_;
    std::vector<FixtureOracle> fixtures_;
};

// Directory and file arguments, with and without the two options.
TEST_F(E2eIndexTest, IndexFilesAgreeWithTheDecoder) {
    struct Setup {
        const char *what;
        std::vector<std::string> options;
        bool filesAsArguments;
    };
    const Setup setups[] = {
        {"directory", {}, false},
        {"files", {}, true},
        {"forced CBR index", {"-forceforcbr"}, false},
        {"peaks subdirectory", {"-subdir"}, false},
    };
    int geometryOnly = 0;
    for (const FixtureOracle &f : fixtures_) geometryOnly += f.GeometryOnly();
    EXPECT_GE(geometryOnly, 1) << "no fixture exercises the constant-bitrate geometry";

    for (const Setup &setup : setups) {
        SCOPED_TRACE(setup.what);
        fs::path dir = scratch_.Path() / setup.what;
        CopyFixtureMp3s(fixtures_, dir);
        std::vector<std::string> arguments = setup.options;
        if (setup.filesAsArguments) {
            for (const FixtureOracle &f : fixtures_) arguments.push_back((dir / (f.name + ".mp3")).u8string());
        } else {
            arguments.push_back(dir.u8string());
        }
        ToolRun run = Run(arguments);
        bool forced = setup.options == std::vector<std::string>{"-forceforcbr"};
        bool subdir = setup.options == std::vector<std::string>{"-subdir"};
        for (const FixtureOracle &f : fixtures_) {
            SCOPED_TRACE(f.name);
            fs::path mp3 = dir / (f.name + ".mp3");
            fs::path beside = dir / (f.name + ".mp3.lumoindex");
            fs::path inPeaks = dir / "peaks" / (f.name + ".mp3.lumoindex");
            fs::path index = subdir ? inPeaks : beside;
            EXPECT_FALSE(fs::exists(subdir ? beside : inPeaks));
            if (f.GeometryOnly() && !forced) {
                EXPECT_FALSE(fs::exists(index));
            } else {
                EXPECT_TRUE(IndexFileMatches(index, mp3, f));
                if (!subdir) {
                    EXPECT_EQ(LoadIndexInProcess(mp3), 0);
                }
            }
            EXPECT_NE(run.output.find(f.name + ".mp3"), std::string::npos);
        }
    }
}

TEST_F(E2eIndexTest, ASecondRunRewritesNothing) {
    Run({Dir()});
    ExpectAllIndexesCorrect();
    MarkIndexesOld();
    std::vector<fs::file_time_type> times;
    for (const FixtureOracle &f : fixtures_) {
        if (f.GeometryOnly()) continue;
        times.push_back(fs::last_write_time(Index(f)));
    }
    Run({Dir()});
    size_t i = 0;
    for (const FixtureOracle &f : fixtures_) {
        if (f.GeometryOnly()) continue;
        SCOPED_TRACE(f.name);
        EXPECT_FALSE(Rewritten(f, times[i++]));
    }
    ExpectAllIndexesCorrect();

    // Nor does it read any MP3 data: the same files processed in this process, as the tool
    // does, issue exactly the reads of loading their index files and no more.
    if (!fault::FaultInjectionAvailable()) return;
    int64_t before = fault::ReadCalls();
    for (const FixtureOracle &f : fixtures_) {
        if (f.GeometryOnly()) continue;
        EXPECT_EQ(LoadIndexInProcess(Mp3(f)), 0) << f.name;
    }
    const int64_t indexReads = fault::ReadCalls() - before;
    EXPECT_GT(indexReads, 0);
    testing::internal::CaptureStdout();
    before = fault::ReadCalls();
    for (const FixtureOracle &f : fixtures_) {
        if (f.GeometryOnly()) continue;
        EXPECT_EQ(ProcessFile(Mp3(f).u8string().c_str()), 0) << f.name;
    }
    const int64_t runReads = fault::ReadCalls() - before;
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(runReads, indexReads) << lines;
}

// The stored time may be off by up to 4 seconds or by a whole hour (a daylight-saving shift on
// some file systems); a change of 10 seconds means the file was touched.
TEST_F(E2eIndexTest, ATouchedMp3IsRescannedButAnHourShiftIsNot) {
    Run({Dir()});
    struct Shift {
        const char *what;
        std::chrono::seconds by;
        bool rescanned;
    };
    const Shift shifts[] = {
        {"ten seconds later", std::chrono::seconds(10), true},
        {"one hour earlier", std::chrono::seconds(-3600), false},
        {"one hour later", std::chrono::seconds(3600), false},
        {"three seconds earlier", std::chrono::seconds(-3), false},
    };
    for (const Shift &shift : shifts) {
        SCOPED_TRACE(shift.what);
        // Start each case from an index that matches the file to the second.
        for (const FixtureOracle &f : fixtures_)
            fs::last_write_time(Mp3(f), fs::last_write_time(Mp3(f)) + std::chrono::seconds(100));
        Run({Dir()});
        ExpectAllIndexesCorrect();
        MarkIndexesOld();
        std::vector<fs::file_time_type> times;
        for (const FixtureOracle &f : fixtures_) {
            fs::last_write_time(Mp3(f), fs::last_write_time(Mp3(f)) + shift.by);
            times.push_back(f.GeometryOnly() ? fs::file_time_type() : fs::last_write_time(Index(f)));
        }
        Run({Dir()});
        for (size_t i = 0; i < fixtures_.size(); ++i) {
            const FixtureOracle &f = fixtures_[i];
            if (f.GeometryOnly()) continue;
            SCOPED_TRACE(f.name);
            EXPECT_EQ(Rewritten(f, times[i]), shift.rescanned);
            if (shift.rescanned) {
                EXPECT_TRUE(IndexFileMatches(Index(f), Mp3(f), f));
            }
        }
    }
}

TEST_F(E2eIndexTest, BrokenIndexFilesAreReplaced) {
    Run({Dir()});
    ExpectAllIndexesCorrect();
    struct Damage {
        const char *what;
        void (*apply)(std::vector<char> &bytes);
    };
    const Damage damages[] = {
        {"count 0", [](std::vector<char> &b) { b[12] = b[13] = b[14] = b[15] = 0; }},
        {"cut short", [](std::vector<char> &b) { b.resize(b.size() - 1); }},
        {"header only", [](std::vector<char> &b) { b.resize(16); }},
        {"empty", [](std::vector<char> &b) { b.clear(); }},
        {"wrong magic", [](std::vector<char> &b) { b[0] = 'X'; }},
        {"size stamp one off", [](std::vector<char> &b) { b[8] = (char)(b[8] + 1); }},
        {"time stamp 5 s off", [](std::vector<char> &b) { b[4] = (char)(b[4] + 5); }},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.what);
        for (const FixtureOracle &f : fixtures_) {
            if (f.GeometryOnly()) continue;
            const std::vector<uint8_t> file = ReadWholeFile(Index(f));
            std::vector<char> bytes(file.begin(), file.end());
            ASSERT_GT(bytes.size(), 16u);
            damage.apply(bytes);
            std::ofstream(Index(f), std::ios::binary | std::ios::trunc)
                .write(bytes.data(), (std::streamsize)bytes.size());
            EXPECT_NE(LoadIndexInProcess(Mp3(f)), 0) << f.name;
        }
        Run({Dir()});
        ExpectAllIndexesCorrect();
    }
}

// Two runs over one directory at once, several times: from nothing, and over stale index files.
// Share modes keep them from writing one file together. `requireComplete`: every index file
// must be there and correct afterwards; otherwise each one left must be correct or not load,
// and one more run completes them.
void E2eIndexTest::RunConcurrently(bool requireComplete) {
    // A larger stream widens the window in which the two runs meet.
    fs::path bigMp3 = dir_ / "big.mp3";
    FixtureOracle bigOracle = WriteSyntheticMp3(bigMp3, 20000);
    std::vector<std::pair<fs::path, const FixtureOracle *>> all;
    for (const FixtureOracle &f : fixtures_) all.emplace_back(Mp3(f), &f);
    all.emplace_back(bigMp3, &bigOracle);

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        for (const auto &[mp3, oracle] : all) {
            if (round % 2 == 0) {
                fs::remove(mp3.u8string() + ".lumoindex");
            } else {
                fs::last_write_time(mp3, fs::last_write_time(mp3) + std::chrono::seconds(30));
            }
        }
        ToolRun first, second;
        std::thread other([&] { second = RunTool(scratch_.Path(), {Dir()}); });
        first = RunTool(scratch_.Path(), {Dir()});
        other.join();
        EXPECT_EQ(first.exitCode, 0) << first.output;
        EXPECT_EQ(second.exitCode, 0) << second.output;
        for (const auto &[mp3, oracle] : all) {
            SCOPED_TRACE(oracle->name);
            fs::path index = mp3.u8string() + ".lumoindex";
            if (oracle->GeometryOnly()) {
                EXPECT_FALSE(fs::exists(index));
            } else if (requireComplete || LoadIndexInProcess(mp3) == 0) {
                EXPECT_TRUE(IndexFileMatches(index, mp3, *oracle));
            }
        }
        if (!requireComplete) {
            Run({Dir()});
            ExpectAllIndexesCorrect();
            EXPECT_TRUE(IndexFileMatches(dir_ / "big.mp3.lumoindex", bigMp3, bigOracle));
        }
    }
}

TEST_F(E2eIndexTest, ConcurrentRunsLeaveNoIndexThatLies) { RunConcurrently(false); }

TEST_F(E2eIndexTest, ConcurrentRunsLeaveOnlyCorrectIndexFiles) { RunConcurrently(true); }

// The tool killed at different moments of a long scan (POSIX: timeout(1) sends SIGKILL).
// Whatever it leaves behind must not load unless it is right, and a later run finishes the job.
TEST_F(E2eIndexTest, ToolKilledWhileWritingLeavesNoLyingIndex) {
    if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "kills through the POSIX timeout(1)";
    if (std::system("timeout --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no timeout(1)";
    fs::path dir = scratch_.Path() / "killed";
    fs::create_directories(dir);
    fs::path mp3 = dir / "huge.mp3";
    fs::path index = dir / "huge.mp3.lumoindex";
    // About 0.1 s of work for the tool: the kills land before, during and after the scan.
    FixtureOracle oracle = WriteSyntheticMp3(mp3, 60000);
    for (const char *after : {"0.01", "0.03", "0.05", "0.07", "0.09", "0.12", "0.2"}) {
        SCOPED_TRACE(testing::Message() << "killed after " << after << " s");
        fs::remove(index);
        std::string command = std::string("timeout -s KILL ") + after + " " + ToolCommand() +
                              " '" + mp3.u8string() + "' >/dev/null 2>&1";
        (void)std::system(command.c_str());
        if (LoadIndexInProcess(mp3) == 0) {
            EXPECT_TRUE(IndexFileMatches(index, mp3, oracle)) << "an index that lies loads";
        }
    }
    Run({mp3.u8string()});
    EXPECT_TRUE(IndexFileMatches(index, mp3, oracle));
}

}  // namespace
