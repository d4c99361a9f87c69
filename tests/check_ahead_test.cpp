// Checks ahead of the walk (app/check_ahead.h), in this process: whatever the window, a run
// prints the same lines in the same order, counts the same errors and leaves the same index
// files as the serial walk, also when checks end out of order, a file changes between its check
// and its turn, a check fails where the turn does not, and the tree has links, cycles and
// directories that cannot be listed; and the window gives back its threads and descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/check_ahead.h"
#include "app/process_file.h"
#include "app/run_output.h"
#include "fileio/path_separator.h"
#include "fileio/path_utf8.h"
#include "mp3index/index_file.h"
#include "mp3index/run_flags.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/system_cache.h"
#include "tests/allocation_faults.h"
#include "tests/open_flags.h"
#include "tests/scratch_dir.h"
#include "tests/tool_runner.h"
#include "tests/whole_file.h"

namespace fs = std::filesystem;

namespace {

const std::string kSep(1, kPathSeparator);
const std::string kData = LUMO_TEST_DATA_DIR;

struct RunResult {
    std::string output;
    int32_t errors = 0;
};

// With slowCheck 0 the workers check every file ahead; with the tool's own bound they start
// only where checks are slow, which they are not here: the main thread checks at each turn.
RunResult Scan(const std::string &path, int32_t window, int64_t slowCheck = 0) {
    CheckAheadWindow = window;
    CheckAheadSlowCheckMicroseconds = slowCheck;
    ForgetCheckSpeed();
    testing::internal::CaptureStdout();
    RunResult result;
    result.errors = ScanDirectory(path.c_str());
    result.output = testing::internal::GetCapturedStdout();
    return result;
}

// Every index file and peaks/ directory below root, with its bytes.
std::map<std::string, std::vector<uint8_t>> IndexFiles(const fs::path &root) {
    std::map<std::string, std::vector<uint8_t>> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path &path = it->path();
        // Links are the walk's business; the deep chain holds nothing the walk processes, and
        // std::filesystem on Windows does not reach its bottom.
        if (it->is_symlink() || path.filename() == "deep") it.disable_recursion_pending();
        if (path.extension() == ".lumoindex") found[path.u8string()] = ReadWholeFile(path);
        if (path.filename() == "peaks") found[path.u8string()] = {};
    }
    return found;
}

void RemoveIndexFiles(const fs::path &root) {
    for (const auto &entry : IndexFiles(root)) fs::remove_all(fs::u8path(entry.first));
}

void CopyFixture(const char *name, const fs::path &to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(fs::u8path(kData + "/" + name), to, fs::copy_options::overwrite_existing);
}

// A small library: albums of real encodes (indexed ones, a constant-bitrate one that needs no
// index, files that hold no audio), hidden entries, a directory named like an MP3 file, an
// empty directory, and a chain deeper than the walk goes, with files after it.
void MakeLibrary(const fs::path &root) {
    const char *encodes[] = {"lame_vbr.mp3", "lame_abr.mp3", "lame_cbr_info.mp3",
                             "twolame_layer2.mp3", "lame_id3v2.mp3", "lame_mono.mp3"};
    for (int album = 0; album < 3; ++album) {
        for (int track = 0; track < 6; ++track) {
            CopyFixture(encodes[(album + track) % 6],
                        root / ("album" + std::to_string(album)) /
                            ("t" + std::to_string(track) + ".mp3"));
        }
    }
    std::ofstream(root / "album1" / "notes.mp3") << "not audio";
    std::ofstream(root / "album1" / "cover.jpg") << "not audio";
    CopyFixture("lame_vbr.mp3", root / ".hidden" / "h.mp3");
    CopyFixture("lame_vbr.mp3", root / "dir.mp3" / "in.mp3");
    fs::create_directories(root / "empty");
    fs::path deep = root / "deep";
    for (int i = 0; i < 129; ++i) deep /= "d";
    CopyFixture("lame_vbr.mp3", deep / "never.mp3");
    CopyFixture("lame_abr.mp3", root / "zz" / "after.mp3");
}

// The check ahead of every file whose name holds "slow" is held back, so that checks of later
// files end before it.
const std::thread::id kMainThread = std::this_thread::get_id();
// The tool's own bound for a slow check, before any test changes it.
const int64_t kDefaultSlowCheck = CheckAheadSlowCheckMicroseconds;
void SlowCheckFirst(const char *mp3Path, char *output, int32_t capacity, bool forWriting,
                    const char *extension) {
    if (std::string(mp3Path).find("slow") != std::string::npos &&
        std::this_thread::get_id() != kMainThread) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    BuildIndexPath(mp3Path, output, capacity, forWriting, extension);
}

// For each window: a first run (no index files yet) and a second one (all up to date) give the
// serial walk's output, errors and index files.
void ExpectSameAsSerial(const fs::path &root, const std::vector<int32_t> &windows,
                        int64_t slowCheck = 0) {
    const std::string path = root.u8string();
    RemoveIndexFiles(root);
    const RunResult serialFirst = Scan(path, 0);
    const auto serialIndexes = IndexFiles(root);
    const RunResult serialAgain = Scan(path, 0);
    ASSERT_EQ(IndexFiles(root), serialIndexes);
    for (int32_t window : windows) {
        SCOPED_TRACE("window " + std::to_string(window));
        RemoveIndexFiles(root);
        const RunResult first = Scan(path, window, slowCheck);
        EXPECT_EQ(first.output, serialFirst.output);
        EXPECT_EQ(first.errors, serialFirst.errors);
        EXPECT_EQ(IndexFiles(root), serialIndexes);
        const RunResult again = Scan(path, window, slowCheck);
        EXPECT_EQ(again.output, serialAgain.output);
        EXPECT_EQ(again.errors, serialAgain.errors);
        EXPECT_EQ(IndexFiles(root), serialIndexes);
    }
}

TEST(CheckAhead, SameLinesErrorsAndIndexFilesAsTheSerialWalk) {
    ScratchDir dir;
    const fs::path root = dir.Path() / "library";
    MakeLibrary(root);
    // Checks that end out of order: the first file of each album is slow to check.
    for (int album = 0; album < 3; ++album) {
        const fs::path album_dir = root / ("album" + std::to_string(album));
        fs::rename(album_dir / "t0.mp3", album_dir / "slow.mp3");
    }
    IndexPathHook = SlowCheckFirst;
    struct Case {
        const char *name;
        bool subdir;
        bool forceCbr;
    };
    for (const Case &c : {Case{"plain", false, false}, Case{"-subdir", true, false},
                          Case{"-forceforcbr", false, true}}) {
        SCOPED_TRACE(c.name);
        SubdirMode = c.subdir;
        ForceCbrIndex = c.forceCbr;
        ExpectSameAsSerial(root, {1, 3, 32});
    }
    // Checks made at the turn by the main thread, where they are fast.
    ExpectSameAsSerial(root, {32}, 1000000);
}

#ifndef _WIN32
// Links: an album reached twice (the second time through a link, after the first visit made its
// peaks/ directory with -subdir), links that lead back up (cycles), a dangling link named like
// an MP3 file (an error at its place) and one named like a directory.
TEST(CheckAhead, TreeWithLinksAndCyclesGivesTheSerialWalksLines) {
    ScratchDir dir;
    const fs::path root = dir.Path() / "library";
    MakeLibrary(root);
    fs::create_directory_symlink("album0", root / "b_alias");
    fs::create_directory_symlink("../..", root / "album2" / "up");
    fs::create_directory_symlink(".", root / "album1" / "self");
    fs::create_symlink("nowhere.mp3", root / "album1" / "broken.mp3");
    fs::create_symlink("nowhere", root / "album1" / "brokendir");
    // The main thread is slow to come to album0's files, so the walk could list the alias
    // before album0's peaks/ directory is made.
    FileTurnHook = [](const char *path) {
        if (std::string(path).find(kSep + "album0" + kSep) != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    for (bool subdir : {false, true}) {
        SCOPED_TRACE(subdir ? "-subdir" : "plain");
        SubdirMode = subdir;
        ExpectSameAsSerial(root, {1, 2, 32});
    }
    // The alias shows the peaks/ directory that processing album0 made, as in the serial walk.
    const RunResult run = Scan(root.u8string(), 32);
    EXPECT_NE(run.output.find("b_alias" + kSep + "peaks'"), std::string::npos) << run.output;
}
#endif

// What happens to b.mp3 between its check and its turn, and whether b's index file must load
// after the run (it was indexed anew at its turn).
struct Change {
    const char *name;
    void (*apply)(const fs::path &mp3);
    bool loadsAfter;
};
const Change kChanges[] = {
    {"rewritten", [](const fs::path &mp3) { std::ofstream(mp3, std::ios::app) << std::string(417, 'x'); },
     true},
    {"deleted", [](const fs::path &mp3) { fs::remove(mp3); }, false},
    {"touched",
     [](const fs::path &mp3) {
         fs::last_write_time(mp3, fs::last_write_time(mp3) + std::chrono::hours(24));
     },
     true},
};

// The change still to make to b, made once: in the serial walk (which has no turn hook) while
// a's index file is looked for, that is after b was listed and before its turn; with checks
// ahead at b's turn.
const Change *pendingChange = nullptr;
bool waitForCheckOfB = false;
bool workerBuiltIndexPathOfB = false;  // under checkedLock
std::mutex checkedLock;
std::condition_variable checkedChanged;

bool IsFile(const char *path, const char *name) { return fs::u8path(path).filename() == name; }

void MakePendingChange(const fs::path &b) {
    if (pendingChange == nullptr) return;
    pendingChange->apply(b);
    pendingChange = nullptr;
}

// Notes when a worker comes to b's index file: its check has begun, so it ends before b's turn.
void IndexPathNotingChecks(const char *mp3Path, char *output, int32_t capacity, bool forWriting,
                           const char *extension) {
    if (std::this_thread::get_id() != kMainThread) {
        if (IsFile(mp3Path, "b.mp3")) {
            std::lock_guard<std::mutex> hold(checkedLock);
            workerBuiltIndexPathOfB = true;
            checkedChanged.notify_all();
        }
    } else if (CheckAheadWindow == 0 && IsFile(mp3Path, "a.mp3")) {
        MakePendingChange(fs::u8path(mp3Path).parent_path() / "b.mp3");
    }
    BuildIndexPath(mp3Path, output, capacity, forWriting, extension);
}

// a's turn waits (for a while) until b is being checked ahead; b changes at its own turn.
void ChangeBAtItsTurn(const char *path) {
    if (IsFile(path, "a.mp3") && waitForCheckOfB) {
        std::unique_lock<std::mutex> hold(checkedLock);
        checkedChanged.wait_for(hold, std::chrono::seconds(5),
                                [] { return workerBuiltIndexPathOfB; });
    } else if (IsFile(path, "b.mp3")) {
        MakePendingChange(fs::u8path(path));
    }
}

// A file found up to date by its check and rewritten, removed or touched before its turn gets
// what the serial walk gives it: indexed anew, or "vanished". The same when the turn's own check
// comes after the change. And a file that needs work is checked again at its turn: what the turn
// finds counts.
TEST(CheckAhead, FileChangedBetweenItsCheckAndItsTurn) {
    ScratchDir dir;
    const fs::path root = dir.Path() / "album";
    const fs::path b = root / "b.mp3";
    struct Mode {
        const char *name;
        int32_t window;
        int64_t slowCheck;
    };
    const Mode modes[] = {{"-ahead=0", 0, 0},
                          {"-ahead=32, checked by workers", 32, 0},
                          {"-ahead=32, checked at the turn", 32, 1000000}};
    IndexPathHook = IndexPathNotingChecks;
    FileTurnHook = ChangeBAtItsTurn;
    for (const Change &change : kChanges) {
        std::string serialOutput;
        for (const Mode &mode : modes) {
            SCOPED_TRACE(std::string(change.name) + ", " + mode.name);
            fs::remove_all(root);
            CopyFixture("lame_vbr.mp3", root / "a.mp3");
            CopyFixture("lame_abr.mp3", b);
            CopyFixture("lame_mono.mp3", root / "c.mp3");
            ASSERT_EQ(Scan(root.u8string(), 0).errors, 0);
            ASSERT_TRUE(IndexFileLoads(b.u8string().c_str()));

            workerBuiltIndexPathOfB = false;
            waitForCheckOfB = mode.window > 0 && mode.slowCheck == 0;
            pendingChange = &change;
            const RunResult run = Scan(root.u8string(), mode.window, mode.slowCheck);
            EXPECT_EQ(pendingChange, nullptr) << "b was not changed";
            const std::string bLine = "Processing file '" + b.u8string() + "'..." +
                                      (change.loadsAfter ? "" : "vanished") + "\n";
            EXPECT_NE(run.output.find(bLine), std::string::npos) << run.output;
            if (mode.window == 0) serialOutput = run.output;
            EXPECT_EQ(run.output, serialOutput);
            EXPECT_EQ(run.errors, 0);
            EXPECT_EQ(IndexFileLoads(b.u8string().c_str()), change.loadsAfter);
            if (waitForCheckOfB) {
                EXPECT_TRUE(workerBuiltIndexPathOfB) << "b was not checked ahead";
            }
        }
    }

    // c needs work at its check and is replaced by another encode before its turn: indexed
    // from what it holds then (all but the modification time in the header are a's bytes).
    IndexPathHook = BuildIndexPath;
    fs::remove(root / "c.mp3.lumoindex");
    FileTurnHook = [](const char *path) {
        if (IsFile(path, "c.mp3")) CopyFixture("lame_vbr.mp3", fs::u8path(path));
    };
    EXPECT_EQ(Scan(root.u8string(), 8).errors, 0);
    const std::vector<uint8_t> aIndex = ReadWholeFile(root / "a.mp3.lumoindex");
    const std::vector<uint8_t> cIndex = ReadWholeFile(root / "c.mp3.lumoindex");
    ASSERT_EQ(cIndex.size(), aIndex.size());
    EXPECT_TRUE(std::equal(aIndex.begin() + 8, aIndex.end(), cIndex.begin() + 8));
}

// Entries that a listing showed and that are gone at their turn are no errors with checks ahead
// either, and their lines say so as the serial walk's do. A window of one file keeps the walk from
// going past b (and to c) before a's turn removes them: with a wider window b could be checked
// up to date first (reported so, as a file removed right after the serial check would be), and c
// listed first (or, on Windows, while it is being removed).
TEST(CheckAhead, EntriesRemovedBeforeTheirTurnAreNoErrors) {
    ScratchDir dir;
    const fs::path root = dir.Path() / "tree";
    CopyFixture("lame_vbr.mp3", root / "a.mp3");
    CopyFixture("lame_vbr.mp3", root / "b.mp3");
    CopyFixture("lame_vbr.mp3", root / "c" / "inner.mp3");
    Scan(root.u8string(), 0);
    static fs::path removed;
    removed = root;
    FileTurnHook = [](const char *path) {
        if (fs::u8path(path).filename() != "a.mp3") return;
        fs::remove(removed / "b.mp3");
        fs::remove_all(removed / "c");
    };
    const RunResult run = Scan(root.u8string(), 1);
    EXPECT_EQ(run.errors, 0);
    EXPECT_EQ(run.output, "Scaning directory '" + root.u8string() + "'...\n" +
                              "Processing file '" + (root / "a.mp3").u8string() + "'...\n" +
                              "Processing file '" + (root / "b.mp3").u8string() +
                              "'...vanished\n" + "Scaning directory '" +
                              (root / "c").u8string() + "'...vanished\n");
}

// A directory replaced by a file after its parent's listing is gone like a removed one: the
// serial walk says "vanished" on its line; with checks ahead, where it was listed before it was
// replaced, the files still waiting in it say so on theirs. Neither is an error.
bool workerBuiltIndexPathOfInner = false;  // under checkedLock
fs::path replacedDirectory;  // empty once replaced

void ReplaceByAFile() {
    if (replacedDirectory.empty()) return;
    // On Windows a file that a check ahead still holds open cannot be removed yet: try again
    // until the check has let go (an exception here would end the program inside the tool).
    std::error_code error;
    for (int attempt = 0; attempt < 500; ++attempt) {
        fs::remove_all(replacedDirectory, error);
        if (!error) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(error) << error.message();
    std::ofstream(replacedDirectory) << "a file now";
    replacedDirectory.clear();
}

void IndexPathReplacing(const char *mp3Path, char *output, int32_t capacity, bool forWriting,
                        const char *extension) {
    if (std::this_thread::get_id() != kMainThread) {
        if (IsFile(mp3Path, "inner.mp3")) {
            std::lock_guard<std::mutex> hold(checkedLock);
            workerBuiltIndexPathOfInner = true;
            checkedChanged.notify_all();
        }
    } else if (CheckAheadWindow == 0 && IsFile(mp3Path, "a.mp3")) {
        ReplaceByAFile();
    }
    BuildIndexPath(mp3Path, output, capacity, forWriting, extension);
}

TEST(CheckAhead, DirectoryReplacedByAFileHasVanished) {
    ScratchDir dir;
    const fs::path root = dir.Path() / "tree";
    const std::string t = root.u8string();
    IndexPathHook = IndexPathReplacing;
    FileTurnHook = [](const char *path) {
        if (!IsFile(path, "a.mp3")) return;
        {
            std::unique_lock<std::mutex> hold(checkedLock);
            checkedChanged.wait_for(hold, std::chrono::seconds(5),
                                    [] { return workerBuiltIndexPathOfInner; });
        }
        ReplaceByAFile();
    };
    for (int32_t window : {0, 32}) {
        SCOPED_TRACE("window " + std::to_string(window));
        fs::remove_all(root);
        CopyFixture("lame_vbr.mp3", root / "a.mp3");
        CopyFixture("lame_vbr.mp3", root / "c" / "inner.mp3");
        CopyFixture("lame_vbr.mp3", root / "d.mp3");
        ASSERT_EQ(Scan(t, 0).errors, 0);
        replacedDirectory = root / "c";
        workerBuiltIndexPathOfInner = false;
        const RunResult run = Scan(t, window);
        const std::string c = (root / "c").u8string();
        const std::string replaced =
            window == 0 ? "Scaning directory '" + c + "'...vanished\n"
                        : "Scaning directory '" + c + "'...\nProcessing file '" + c + kSep +
                              "inner.mp3'...vanished\n";
        EXPECT_EQ(run.output, "Scaning directory '" + t + "'...\nProcessing file '" +
                                  (root / "a.mp3").u8string() + "'...\n" + replaced +
                                  "Processing file '" + (root / "d.mp3").u8string() + "'...\n");
        EXPECT_EQ(run.errors, 0);
    }
}

// A check that fails (the MP3 file does not open) decides nothing: the turn opens the file
// again, and only when that fails too is the file an error, on its own line at its place.
TEST(CheckAhead, FailedCheckIsTriedAgainAtTheTurn) {
    if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the POSIX fault switchboard";
    ScratchDir dir;
    const fs::path root = dir.Path() / "album";
    for (const char *name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
        CopyFixture("lame_vbr.mp3", root / name);
    }
    const std::string path = root.u8string();
    const std::string b = (root / "b.mp3").u8string();
    const std::string c = (root / "c.mp3").u8string();
    const RunResult serial = Scan(path, 0);
    ASSERT_EQ(serial.errors, 0);
    const auto indexes = IndexFiles(root);

    // What the serial walk prints when c does not open.
    fault::FailOpensOf(c.c_str(), 1, ERROR_ACCESS_DENIED);
    const RunResult expected = Scan(path, 0);
    ASSERT_EQ(expected.errors, 1);
    ASSERT_NE(expected.output, serial.output);

    // b's check fails, its turn does not; c fails at its check and at its turn.
    fault::FailOpensOf(b.c_str(), 1, ERROR_ACCESS_DENIED);
    fault::FailOpensOf(c.c_str(), 2, ERROR_ACCESS_DENIED);
    const RunResult run = Scan(path, 4);
    EXPECT_EQ(run.errors, 1);
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(IndexFiles(root), indexes);
}

// An up-to-date verdict never hides a file that does not open: however the check learns that
// (asking the system without opening, or opening), the file is an error at its turn, with the
// reason the open gives, as in the serial walk; a file that opens is up to date.
TEST(CheckAhead, UpToDateIndexOfAFileThatDoesNotOpen) {
    if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the POSIX fault switchboard";
    ScratchDir dir;
    const fs::path root = dir.Path() / "album";
    CopyFixture("lame_vbr.mp3", root / "a.mp3");
    const std::string path = root.u8string();
    const std::string a = (root / "a.mp3").u8string();
    ASSERT_EQ(Scan(path, 0).errors, 0);
    const std::vector<uint8_t> index = ReadWholeFile(root / "a.mp3.lumoindex");
    ASSERT_GE(index.size(), 16u);
    const std::string line = "Processing file '" + a + "'...";

    struct Case {
        const char *what;
        void (*arrange)(const std::string &mp3, const std::vector<uint8_t> &index);
        const char *ending;  // what the file's line ends with
    };
    const Case cases[] = {
        {"opens", [](const std::string &, const std::vector<uint8_t> &) {}, ""},
        {"open refused",
         [](const std::string &mp3, const std::vector<uint8_t> &) {
             fault::FailOpensOf(mp3.c_str(), 1000, ERROR_ACCESS_DENIED);
         },
         "error opening (permission denied)"},
        // A FIFO in the MP3 file's place, its index file stamped with the FIFO's size and time.
        {"not a regular file",
         [](const std::string &mp3, const std::vector<uint8_t> &index) {
             fs::remove(fs::u8path(mp3));
             ASSERT_EQ(std::system(("mkfifo '" + mp3 + "'").c_str()), 0);
             StatRecord record;
             ASSERT_EQ(StatUtf8(mp3.c_str(), &record), 0);
             std::vector<uint8_t> stamped = index;
             for (int i = 0; i < 4; ++i) {
                 stamped[4 + i] = (uint8_t)((uint32_t)record.st_mtime >> (8 * i));
                 stamped[8 + i] = 0;
             }
             std::ofstream(fs::u8path(mp3 + ".lumoindex"), std::ios::binary)
                 .write((const char *)stamped.data(), (std::streamsize)stamped.size());
             ASSERT_TRUE(IndexFileLoads(mp3.c_str()));
         },
         "error opening (permission denied)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Workers check every file; or they never start and the main thread checks at each turn.
        for (int64_t slowCheck : {int64_t{0}, int64_t{1000000000}}) {
            for (int32_t window : {0, 4}) {
                SCOPED_TRACE(testing::Message() << "window " << window << " slow " << slowCheck);
                c.arrange(a, index);
                const RunResult run = Scan(path, window, slowCheck);
                fault::Reset();
                EXPECT_EQ(run.errors, c.ending[0] != '\0' ? 1 : 0);
                EXPECT_NE(run.output.find(line + c.ending + "\n"), std::string::npos) << run.output;
            }
        }
    }
}

// Checks that wait (a file server's round trips, here a sleep in the index path lookup) bring
// the workers in, and they check side by side: counted, not timed.
std::atomic<int> checksUnderWay{0};
std::atomic<int> mostChecksAtOnce{0};
std::atomic<int> checksOnWorkers{0};
std::chrono::microseconds checkTakes{4000};
bool checkComputes = false;
bool checkReadsDisk = false;  // the check has the disk read for it (as far as the count goes)
void SlowIndexPath(const char *mp3Path, char *output, int32_t capacity, bool forWriting,
                   const char *extension) {
    const int now = checksUnderWay.fetch_add(1) + 1;
    int most = mostChecksAtOnce.load();
    while (now > most && !mostChecksAtOnce.compare_exchange_weak(most, now)) {
    }
    if (std::this_thread::get_id() != kMainThread) checksOnWorkers.fetch_add(1);
    if (checkReadsDisk) fault::AddDeviceReadsOnThisThread(8);
    if (checkComputes) {
        // Busy, as a check that computes is (a warm cache): no waiting for anything.
        const auto until = std::chrono::steady_clock::now() + checkTakes;
        while (std::chrono::steady_clock::now() < until) {
        }
    } else {
        std::this_thread::sleep_for(checkTakes);
    }
    BuildIndexPath(mp3Path, output, capacity, forWriting, extension);
    checksUnderWay.fetch_sub(1);
}

// Checks that wait bring the workers in: those as slow as a file server's round trips (the
// tool's bound), and shorter ones that wait longer than they compute (a cold disk) where the
// processor time of a check can be told; so do checks that compute but have the disk read for
// them (a cold disk whose reads cost the kernel more than it waits). Checks that only compute
// do not.
TEST(CheckAhead, ChecksThatWaitRunSideBySide) {
    ScratchDir dir;
    const fs::path root = dir.Path() / "album";
    const int files = 64;
    for (int i = 0; i < files; ++i) {
        CopyFixture("lame_mono.mp3", root / ("t" + std::to_string(100 + i) + ".mp3"));
    }
    const RunResult first = Scan(root.u8string(), 0);
    ASSERT_EQ(first.errors, 0);
    const RunResult serial = Scan(root.u8string(), 0);
#ifdef _WIN32
    const bool cpuTimeKnown = false;  // thread times in clock ticks there
#else
    const bool cpuTimeKnown = true;
#endif
    struct Case {
        const char *name;
        int64_t bound;  // CheckAheadSlowCheckMicroseconds
        std::chrono::microseconds takes;
        bool computes;
        bool readsDisk;
        bool workersExpected;
    };
    const Case cases[] = {
        {"round trips", kDefaultSlowCheck, std::chrono::microseconds(4000), false, false, true},
        {"short waits", 10000, std::chrono::microseconds(2000), false, false, cpuTimeKnown},
        {"computing", 10000, std::chrono::microseconds(2000), true, false, false},
        {"computing, reading the disk", 10000, std::chrono::microseconds(50), true, true,
         fault::FaultInjectionAvailable()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        checkTakes = c.takes;
        checkComputes = c.computes;
        checkReadsDisk = c.readsDisk;
        mostChecksAtOnce = 0;
        checksOnWorkers = 0;
        IndexPathHook = SlowIndexPath;
        const RunResult run = Scan(root.u8string(), 8, c.bound);
        IndexPathHook = BuildIndexPath;
        EXPECT_EQ(run.output, serial.output);
        if (c.workersExpected) {
            EXPECT_GE(mostChecksAtOnce.load(), 2);
            // A few such checks at their turns bring the workers in (three that wait, or two
            // watched ones, each the 16th check, that read); they check most of the rest.
            const int atTurns = c.readsDisk ? 32 : 3;
            EXPECT_GE(checksOnWorkers.load(), (files - atTurns) / 2);
        } else {
            EXPECT_EQ(checksOnWorkers.load(), 0);
        }
    }
    checkTakes = std::chrono::microseconds(4000);
    checkComputes = false;
    checkReadsDisk = false;
}

// Files whose data is in the cache at their turns (the main thread's hook).
std::vector<std::string> filesCachedAtTurn;
void NoteCachedAtTurn(const char *path) {
    if (CachedNow(fs::u8path(path))) filesCachedAtTurn.push_back(path);
}

// On a cold disk the next files are read into the cache while the main thread scans, so that
// their turns find them there; what was read is let go after the turns where free memory is
// short, kept where it is not; the lines, errors and index files are the serial walk's. The
// tool starts those reads once two scans in a row found their data not in the cache.
TEST(CheckAhead, FilesReadIntoTheCacheAheadOfTheirTurns) {
    if (!CanReadIntoSystemCache()) GTEST_SKIP() << "this system does not read files into its cache";
    ScratchDir dir;
    const fs::path root = dir.Path() / "library";
    MakeLibrary(root);
    std::vector<fs::path> mp3Files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".mp3") {
            mp3Files.push_back(entry.path());
        }
    }
    const RunResult serial = Scan(root.u8string(), 0);
    const auto serialIndexes = IndexFiles(root);
    struct Case {
        const char *what;
        int32_t forgetBelowFreePercent;
        bool letGo;
        int32_t coldScansFirst;
    };
    for (const Case &c : {Case{"free memory short", 101, true, 0}, Case{"plenty free", 0, false, 0},
                          Case{"after two cold scans", 0, false, 2}}) {
        SCOPED_TRACE(c.what);
        RemoveIndexFiles(root);
        for (const fs::path &file : mp3Files) {
            if (!DropFromCache(file)) GTEST_SKIP() << "this file system keeps files cached";
        }
        ColdScansBeforeReadingIntoCache = c.coldScansFirst;
        ForgetReadsIntoCacheBelowFreePercent = c.forgetBelowFreePercent;
        filesCachedAtTurn.clear();
        FileTurnHook = NoteCachedAtTurn;
        const RunResult run = Scan(root.u8string(), 8, kDefaultSlowCheck);
        FileTurnHook = nullptr;
        EXPECT_EQ(run.output, serial.output);
        EXPECT_EQ(run.errors, serial.errors);
        EXPECT_EQ(IndexFiles(root), serialIndexes);
        // Not the first files of the walk, which no read came before, nor the empty one.
        EXPECT_GE(filesCachedAtTurn.size(), mp3Files.size() / 2);
        for (const std::string &file : filesCachedAtTurn) {
            EXPECT_EQ(CachedNow(fs::u8path(file)), !c.letGo) << file;
        }
    }
}

// A listing that fails for want of descriptors or memory while checks ahead hold theirs is made
// again once they are given back: no folder is lost that the serial walk would list. One that
// fails again fails as in the serial walk.
TEST(CheckAhead, ListingShortOfDescriptorsIsMadeAgain) {
    if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the POSIX fault switchboard";
    ScratchDir dir;
    const fs::path root = dir.Path() / "library";
    MakeLibrary(root);
    const std::string album1 = (root / "album1").u8string() + "/*";
    const RunResult serial = Scan(root.u8string(), 0);
    for (uint32_t error : {ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_ENOUGH_MEMORY}) {
        SCOPED_TRACE(error);
        fault::FailSearchesOf(album1.c_str(), 1, error);
        const RunResult run = Scan(root.u8string(), 32);
        EXPECT_EQ(run.output, serial.output);
        EXPECT_EQ(run.errors, serial.errors);
        fault::Reset();
    }
    fault::FailSearchesOf(album1.c_str(), 100, ERROR_TOO_MANY_OPEN_FILES);
    const RunResult serialShort = Scan(root.u8string(), 0);
    EXPECT_NE(serialShort.output.find("album1'...failed (too many open files)\n"),
              std::string::npos);
    const RunResult run = Scan(root.u8string(), 32);
    EXPECT_EQ(run.output, serialShort.output);
    EXPECT_EQ(run.errors, serialShort.errors);
}

// Memory that runs out on the walk's thread or a check's thread is no exception that ends the
// program: a find that cannot be put in the window waits for the main thread to catch up, and
// if memory is still short goes to it without allocating; a check that cannot be made decides
// nothing. The lines, errors and index files stay the serial walk's.
TEST(CheckAhead, AllocationFailuresOffTheMainThread) {
    ScratchDir dir;
    const fs::path root = dir.Path() / "library";
    MakeLibrary(root);
    RemoveIndexFiles(root);
    const RunResult serialFirst = Scan(root.u8string(), 0);
    const auto indexes = IndexFiles(root);
    const RunResult serialAgain = Scan(root.u8string(), 0);
    // The walk's first allocations: the root's find (1: made again once the main thread has
    // caught up; 2: handed over), then its listing (3: made again).
    for (int failures : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(failures) + " allocations fail");
        for (bool fromScratch : {true, false}) {
            if (fromScratch) RemoveIndexFiles(root);
            allocation_faults::FailOffThisThread(failures);
            const RunResult run = Scan(root.u8string(), 32);
            allocation_faults::Disarm();
            EXPECT_EQ(run.output, fromScratch ? serialFirst.output : serialAgain.output);
            EXPECT_EQ(run.errors, serialFirst.errors);
            EXPECT_EQ(IndexFiles(root), indexes);
        }
    }
    // Nothing can be allocated off the main thread: the listing fails as it would on the main
    // thread, and the run ends.
    allocation_faults::FailOffThisThread(-1);
    const RunResult starved = Scan(root.u8string(), 32);
    allocation_faults::Disarm();
#ifdef _WIN32
    // The system's search needs nothing of ours: every find goes to the main thread in turn.
    EXPECT_EQ(starved.output, serialAgain.output);
    EXPECT_EQ(starved.errors, serialAgain.errors);
#else
    // Our search keeps the names in containers of the run time.
    EXPECT_EQ(starved.output,
              "Scaning directory '" + root.u8string() + "'...failed (out of memory)\n");
    EXPECT_EQ(starved.errors, 1);
#endif

    // Every check fails for want of memory.
    IndexPathHook = [](const char *mp3Path, char *output, int32_t capacity, bool forWriting,
                       const char *extension) {
        if (std::this_thread::get_id() != kMainThread) throw std::bad_alloc();
        BuildIndexPath(mp3Path, output, capacity, forWriting, extension);
    };
    const RunResult run = Scan(root.u8string(), 32);
    EXPECT_EQ(run.output, serialAgain.output);
    EXPECT_EQ(run.errors, serialAgain.errors);
}

// Directories that cannot be listed (one below the depth bound, one missing argument) print
// "failed" at their place and count, with checks ahead as without.
TEST(CheckAhead, DirectoryThatCannotBeListedFailsAtItsPlace) {
    ScratchDir dir;
    const fs::path root = dir.Path() / "library";
    MakeLibrary(root);
    Scan(root.u8string(), 0);
    const RunResult serial = Scan(root.u8string(), 0);
    const RunResult run = Scan(root.u8string(), 2);
    EXPECT_EQ(run.output, serial.output);
    EXPECT_EQ(run.errors, 1);
    const std::string missing = (dir.Path() / "missing").u8string();
    const RunResult gone = Scan(missing, 4);
    EXPECT_EQ(gone.output, "Scaning directory '" + missing + "'...failed (path not found)\n");
    EXPECT_EQ(gone.errors, 1);
}

#ifndef _WIN32
std::set<std::string> Entries(const char *directory) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The process's threads by id.
std::set<std::string> Threads() { return Entries("/proc/self/task"); }

std::set<std::string> *threadsSeenAtTurns = nullptr;

// Every worker thread has ended and every descriptor of the checks is closed once the walk has
// returned, after a run that needed work and one that did not.
// The threads are told apart by id: those seen at the files' turns that were not there before the
// run are the walk's own. Joining a thread does not take it off /proc/self/task at once: the
// joiner is woken when the exiting thread's id is cleared, and the kernel lists the thread until
// it has finished exiting; under QEMU user mode the emulator first tears down its own state for
// the thread, which on a loaded machine takes a while. So the walk's threads must be gone within
// a bound, and the threads afterwards must be exactly those of before.
TEST(CheckAhead, WindowGivesBackItsThreadsAndDescriptors) {
    ScratchDir dir;
    const fs::path root = dir.Path() / "library";
    MakeLibrary(root);
    Scan(root.u8string(), 0);  // the process's I/O ring is open from here on
    RemoveIndexFiles(root);
    const std::set<std::string> descriptors = Entries("/proc/self/fd");
    const std::set<std::string> threads = Threads();
    FileTurnHook = [](const char *) {
        for (const std::string &thread : Threads()) threadsSeenAtTurns->insert(thread);
    };
    for (int run = 0; run < 2; ++run) {
        std::set<std::string> seen;
        threadsSeenAtTurns = &seen;
        Scan(root.u8string(), 16);
        EXPECT_EQ(Entries("/proc/self/fd"), descriptors) << "after run " << run;
        std::vector<std::string> own;
        std::set_difference(seen.begin(), seen.end(), threads.begin(), threads.end(),
                            std::back_inserter(own));
        EXPECT_FALSE(own.empty()) << "run " << run << " started no thread";
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::set<std::string> after = Threads();
        while (after != threads && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            after = Threads();
        }
        EXPECT_EQ(after, threads) << "after run " << run;
    }
    FileTurnHook = nullptr;
    threadsSeenAtTurns = nullptr;
}
#endif

// The summary counts a file found up to date at its turn like one the serial walk loads.
TEST(CheckAhead, SummaryCountsFilesFoundUpToDateAtTheirTurn) {
    ScratchDir dir;
    for (const char *name : {"a.mp3", "b.mp3", "c.mp3"}) {
        CopyFixture("lame_vbr.mp3", dir.Path() / "lib" / name);
    }
    for (const char *window : {"-ahead=0", "-ahead=32"}) {
        SCOPED_TRACE(window);
        RemoveIndexFiles(dir.Path() / "lib");
        const ToolRun first = RunTool(dir.Path(), {window, "lib"});
        EXPECT_EQ(first.summary,
                  "3 files: 3 indexed, 0 up to date, 0 need no index, 0 without index, 0 not opened");
        const ToolRun again = RunTool(dir.Path(), {window, "lib"});
        EXPECT_EQ(again.summary,
                  "3 files: 0 indexed, 3 up to date, 0 need no index, 0 without index, 0 not opened");
        EXPECT_EQ(again.exitCode, 0);
    }
}

#ifndef _WIN32
// Where no thread can be started (ulimit -u 1, as a user without the privilege to exceed it),
// the walk runs serially with the same lines, and no overlapped read waits for a worker thread
// of the kernel that cannot be started either. Run as an unprivileged user through setpriv,
// which only root may do.
TEST(CheckAhead, NoThreadToStartGivesTheSerialWalk) {
    if (std::string(LUMO_TOOL_LAUNCHER) != "") GTEST_SKIP() << "the emulator needs threads";
    if (std::system("test \"$(id -u)\" = 0 && setpriv --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs root and setpriv(1) to run the tool as another user";
    }
    ScratchDir dir;
    CopyFixture("lame_vbr.mp3", dir.Path() / "lib" / "a.mp3");
    CopyFixture("lame_abr.mp3", dir.Path() / "lib" / "sub" / "b.mp3");
    CopyFixture("lame_mono.mp3", dir.Path() / "lib" / "zz" / "c.mp3");
    for (const auto &entry : fs::recursive_directory_iterator(dir.Path())) {
        fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
    }
    fs::permissions(dir.Path(), fs::perms::all, fs::perm_options::add);
    const std::string cd = "cd " + QuoteArgument(dir.Path().string()) + " && ";
    const auto run = [&](const std::string &limit, const std::string &window,
                         const char *output) {
        const std::string command =
            // LeakSanitizer's check at exit needs a thread of its own, which the limit refuses.
            cd + "ASAN_OPTIONS=detect_leaks=0 timeout 20 setpriv --reuid=65534 --regid=65534 --clear-groups bash -c " +
            QuoteArgument(limit + "exec " + ToolCommand() + " " + window + " lib") + " >" +
            output + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return ReadWholeFileText(dir.Path() / output);
    };
    const std::string serial = run("", "-ahead=0", "serial.txt");
    RemoveIndexFiles(dir.Path() / "lib");
    EXPECT_EQ(run("ulimit -u 1; ", "-ahead=32", "refused.txt"), serial);
    RemoveIndexFiles(dir.Path() / "lib");
    EXPECT_EQ(run("ulimit -u 1; ", "-ahead=0", "refused_serial.txt"), serial);
    EXPECT_NE(serial.find("3 files: 3 indexed"), std::string::npos) << serial;
}
#endif

TEST(CheckAhead, WindowOption) {
    struct Case {
        const char *argument;
        bool taken;
        int32_t window;
    };
    const Case cases[] = {
        {"-ahead=0", true, 0},      {"-AHEAD=12", true, 12},    {"-Ahead=256", true, 256},
        {"-ahead=257", false, 7},   {"-ahead=", false, 7},      {"-ahead=1x", false, 7},
        {"--ahead=3", false, 7},    {"-ahead", false, 7},       {"ahead=3", false, 7},
    };
    for (const Case &c : cases) {
        CheckAheadWindow = 7;
        EXPECT_EQ(ParseCheckAheadOption(c.argument), c.taken) << c.argument;
        EXPECT_EQ(CheckAheadWindow, c.window) << c.argument;
    }
}

// Index files built from scratch where checks are slow are written by the workers while the
// next files are scanned; each file's line still comes at its place, with what its writing
// came to: a refused create ("could not write index"), a file that does not open, two names that
// differ only in case (one index each), a file that a shortage of descriptors kept from opening
// while files behind and ahead held theirs (opened again once they are given back).
std::atomic<int> indexFilesWrittenOffMain{0};
void IndexPathNotingWriters(const char *mp3Path, char *output, int32_t capacity, bool forWriting,
                            const char *extension) {
    if (forWriting && std::this_thread::get_id() != kMainThread) indexFilesWrittenOffMain += 1;
    BuildIndexPath(mp3Path, output, capacity, forWriting, extension);
}

TEST(CheckAhead, IndexFilesWrittenBehindEndTheirOwnLines) {
    if (!fault::FaultInjectionAvailable()) GTEST_SKIP() << "needs the POSIX fault switchboard";
    ScratchDir dir;
    const fs::path root = dir.Path() / "album";
    const char *encodes[] = {"lame_vbr.mp3", "lame_abr.mp3", "lame_mono.mp3", "lame_id3v2.mp3",
                             "twolame_layer2.mp3", "lame_cbr_info.mp3"};
    for (int i = 0; i < 12; ++i) CopyFixture(encodes[i % 6], root / ("t" + std::to_string(10 + i) + ".mp3"));
    std::ofstream(root / "t30.mp3") << "not audio";
#ifndef _WIN32
    CopyFixture("lame_mono.mp3", root / "Case.mp3");
    CopyFixture("lame_vbr.mp3", root / "case.mp3");
#endif
    const std::string path = root.u8string();
    const std::string refusedIndex = (root / "t12.mp3").u8string() + ".lumoindex";
    const std::string refusedMp3 = (root / "t14.mp3").u8string();
    struct Case {
        const char *name;
        void (*arm)(const std::string &index, const std::string &mp3);
    };
    const Case cases[] = {
        {"no faults", [](const std::string &, const std::string &) {}},
        {"an index file that cannot be created, an MP3 file that does not open",
         [](const std::string &index, const std::string &mp3) {
             fault::FailOpensOf(index.c_str(), 5, ERROR_ACCESS_DENIED);  // every open of it
             fault::FailOpensOf(mp3.c_str(), 3, ERROR_ACCESS_DENIED);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemoveIndexFiles(root);
        c.arm(refusedIndex, refusedMp3);
        const RunResult serial = Scan(path, 0);
        fault::Reset();
        if (c.arm != cases[0].arm) {
            EXPECT_NE(serial.output.find("t12.mp3'...could not write index\n"), std::string::npos);
        }
        const auto serialIndexes = IndexFiles(root);
        RemoveIndexFiles(root);
        IndexPathHook = IndexPathNotingWriters;
        indexFilesWrittenOffMain = 0;
        c.arm(refusedIndex, refusedMp3);
        const RunResult run = Scan(path, 4);
        fault::Reset();
        IndexPathHook = BuildIndexPath;
        EXPECT_EQ(run.output, serial.output);
        EXPECT_EQ(run.errors, serial.errors);
        EXPECT_EQ(IndexFiles(root), serialIndexes);
        EXPECT_GT(indexFilesWrittenOffMain.load(), 0) << "nothing was written behind";
    }
    EXPECT_NE(Scan(path, 0).output.find("t12.mp3'...\n"), std::string::npos);

    // Too many open files at a turn: opened again once the files behind and ahead have given
    // theirs back; a second refusal is the file's error, as in the serial walk.
    for (int refusals : {2, 3}) {
        SCOPED_TRACE(std::to_string(refusals) + " refusals");
        RemoveIndexFiles(root);
        // The check ahead opens it first (the switchboard's armed opens make the system's answer
        // "cannot tell"), and no worker reads a file that its check could not open.
        fault::FailOpensOf(refusedMp3.c_str(), refusals, ERROR_TOO_MANY_OPEN_FILES);
        const RunResult run = Scan(path, 4);
        fault::Reset();
        const std::string line = "Processing file '" + refusedMp3 + "'..." +
                                 (refusals == 2 ? "" : "error opening (too many open files)") + "\n";
        EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
        EXPECT_EQ(run.errors, refusals == 2 ? 0 : 1);
    }
    // The same for an index file written behind: created again at its line's turn, after the
    // lines before it; refused again, it is not written.
    for (int refusals : {2, 6}) {
        SCOPED_TRACE(std::to_string(refusals) + " refusals of an index file");
        RemoveIndexFiles(root);
        fault::FailOpensOf(refusedIndex.c_str(), refusals, ERROR_TOO_MANY_OPEN_FILES);
        const RunResult run = Scan(path, 4);
        fault::Reset();
        const std::string mp3 = refusedIndex.substr(0, refusedIndex.size() - 10);
        const std::string line = "Processing file '" + mp3 + "'..." +
                                 (refusals == 2 ? "" : "could not write index") + "\n";
        EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
        EXPECT_EQ(IndexFileLoads(mp3.c_str()), refusals == 2);
        EXPECT_EQ(run.errors, 0);
    }
}

#ifndef _WIN32
// A folder reached first through a link: its files' index files are written through the link,
// so when the walk comes to the folder itself they are up to date, however early its files were
// checked ahead. (A check that found no index file is not trusted at the turn when files of
// another folder were processed since.)
std::atomic<bool> linkedFolderChecked{false};
void IndexPathNotingLinkedChecks(const char *mp3Path, char *output, int32_t capacity,
                                 bool forWriting, const char *extension) {
    const std::string path(mp3Path);
    if (std::this_thread::get_id() != kMainThread &&
        path.find("b_album" + kSep + "x.mp3") != std::string::npos) {
        linkedFolderChecked = true;
    }
    BuildIndexPath(mp3Path, output, capacity, forWriting, extension);
}

TEST(CheckAhead, FolderReachedFirstThroughALinkIsUpToDateAfterwards) {
    ScratchDir dir;
    const fs::path root = dir.Path() / "library";
    CopyFixture("lame_vbr.mp3", root / "b_album" / "x.mp3");
    CopyFixture("lame_abr.mp3", root / "b_album" / "y.mp3");
    fs::create_directory_symlink("b_album", root / "a_link");
    RunOutputStyle = OutputStyle::Json;  // its lines say "indexed" or "up_to_date"
    const RunResult serial = Scan(root.u8string(), 0);
    ASSERT_NE(serial.output.find("up_to_date"), std::string::npos) << serial.output;
    RemoveIndexFiles(root / "b_album");
    IndexPathHook = IndexPathNotingLinkedChecks;
    // The first file's turn waits until b_album/x.mp3 has been checked ahead (no index yet).
    linkedFolderChecked = false;
    FileTurnHook = [](const char *path) {
        if (std::string(path).find("a_link" + kSep + "x.mp3") == std::string::npos) return;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!linkedFolderChecked && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const RunResult run = Scan(root.u8string(), 32);
    FileTurnHook = nullptr;
    IndexPathHook = BuildIndexPath;
    RunOutputStyle = OutputStyle::Lines;
    EXPECT_TRUE(linkedFolderChecked.load()) << "b_album/x.mp3 was not checked ahead";
    EXPECT_EQ(run.output, serial.output);
}
#endif

}  // namespace
