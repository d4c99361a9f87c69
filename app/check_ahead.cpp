// Checks ahead (see check_ahead.h): the walk in a thread of its own, a pool of checkers, and the
// main thread taking the walk's finds in order.
//
// Everything the threads share is in one CheckAhead object under one mutex: the window of finds
// in walk order, the checks waiting for a worker, and the counts that bound them. A worker takes
// a path, checks it without the lock and files its verdict. The index cache and the error total
// stay the main thread's: workers only ever look at files.
//
// Workers pay only where checks wait for something. On a local disk with a warm cache a check
// takes a few tens of microseconds of computing, less than handing it to another thread and
// back; so the main thread first checks each file itself, at its turn, and times it, in wall
// time and in processor time. Only when three checks in a row waited (for a cold disk, for a
// file server's round trips) longer than they computed (see CheckWaited), or the checks keep
// having the disk read for them (see kChecksPerDeviceLook), do workers start and check ahead.
// Checks that keep finding work to do (a library indexed from scratch) are mostly left out: the
// turn's own processing decides anyway.
#include "app/check_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/console_output.h"
#include "app/process_file.h"
#include "app/progress_status.h"
#include "app/up_to_date_check.h"
#include "app/walk.h"
#include "fileio/file_reader.h"
#include "fileio/path_separator.h"
#include "mp3index/seek_index.h"
#include "mp3index/run_flags.h"
#include "platform/device_reads.h"
#include "platform/platform.h"
#include "platform/system_cache.h"
#include "platform/thread_time.h"

int32_t CheckAheadWindow = kDefaultCheckAheadWindow;
int64_t CheckAheadSlowCheckMicroseconds = 1000;
int32_t ColdScansBeforeReadingIntoCache = 2;
int32_t ForgetReadsIntoCacheBelowFreePercent = 25;
void (*FileTurnHook)(const char *path) = nullptr;

namespace {
// Checks found slow in a walk of this run: the next walks (the folders named after it, most
// often on the same file server) start with their workers instead of finding out again, file by
// file, at the pace of the serial walk.
bool checksFoundSlow = false;
}  // namespace

void ForgetCheckSpeed() { checksFoundSlow = false; }

namespace {

// Lines of at most this many files wait for their index files to be written.
constexpr size_t kMaxFilesBehind = 64;
// Memory held by MP3 files read whole ahead of their turn.
constexpr int64_t kReadAheadBudget = 64 * 1024 * 1024;

// Reading into the cache on a cold disk (see QueueReadsIntoCache): files of the window read
// ahead of the turn at most, each by a worker of its own (measured from scratch over the
// benchmark library, cache dropped: 2 files took 0.91x the time of reading the files one after
// the other with 1 MiB reads, 4 0.73x, 6 0.66x, 8 0.67x, 16 0.73x); reads in a row that found
// the files cached already after which it stops.
constexpr int32_t kFilesReadIntoCacheAhead = 8;
constexpr int32_t kFoundCachedToStop = 8;

// A cold local disk, told by the device reads of the main thread's own checks: every this many
// checks one is watched (a system call on each side of it: a warm run makes two per this many
// files), and this many watched checks in a row that had the disk read for them start the
// workers. (Reads between the checks do not count: a scan's index file, created, may have the
// disk read the file system's own records, also in a warm library.) On a fast disk a check that
// reads file records costs more in the kernel than it waits (5,000 files up to date, cache
// dropped: 64 us a check, 20 of them waiting, against 10-20 us warm), so its processor time does
// not tell it from a warm check; the device reads do. Workers started from the first file took
// 0.13 s where the checks at their turns took 0.32-0.40 s, and 32 threads that stat, open and
// read 0.11 s.
constexpr int32_t kChecksPerDeviceLook = 16;
constexpr int32_t kLooksThatReadForWorkers = 2;

// The wall and processor time of work on this thread: work that took longer than it computed
// waited (for a disk, a server). The processor time only when asked: a system call each way.
class WorkTimer {
public:
    explicit WorkTimer(bool withCpu)
        : start_(std::chrono::steady_clock::now()),
          cpuBefore_(withCpu ? ThreadCpuMicroseconds() : -1) {}
    // The microseconds since the start; *cpu the processor time spent, -1 when not known.
    int64_t Stop(int64_t *cpu) const {
        const int64_t cpuAfter = cpuBefore_ >= 0 ? ThreadCpuMicroseconds() : -1;
        *cpu = cpuBefore_ >= 0 && cpuAfter >= 0 ? cpuAfter - cpuBefore_ : -1;
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    std::chrono::steady_clock::time_point start_;
    int64_t cpuBefore_;
};

// A directory's whole line, once its listing is known; 1 (an error of the run) when it failed.
int32_t PrintDirectoryLine(const char *path, ListingOutcome listing, uint32_t reason) {
    PrintDirectoryReached(path, false);
    PrintDirectoryListed(listing, reason);
    return listing == ListingOutcome::Failed ? 1 : 0;
}

// Files taken up by the main thread that are remembered for the turns of files checked before
// them (a check is at most a window ahead of its turn).
constexpr int64_t kRememberedFiles = 2 * kMaxCheckAheadWindow;

// Which index file a file may have, as far as checks ahead and files behind must care: two files
// may share it when their folders are one directory (however reached: a folder can be reached
// again through a link) and their names are alike (ASCII case ignored, as the index cache
// compares them). A file whose folder is not known may share it with any.
struct KeyView {
    bool folderKnown;
    FileIdentity folder;
    const char *name;
};

bool MayShareIndexFile(const KeyView &a, const KeyView &b) {
    if (!a.folderKnown || !b.folderKnown) return true;
    return SameFileIdentity(a.folder, b.folder) && _stricmp(a.name, b.name) == 0;
}

// A key that holds its name (copying it may throw std::bad_alloc).
struct IndexKey {
    bool folderKnown = false;
    FileIdentity folder{0, 0};
    std::string name;

    IndexKey() = default;
    explicit IndexKey(const KeyView &view)
        : folderKnown(view.folderKnown), folder(view.folder), name(view.name) {}
    KeyView View() const { return {folderKnown, folder, name.c_str()}; }
};


enum class Verdict { Waiting, Checking, UpToDate, NeedsWork };

// A file's data read into the system cache ahead of its turn (see QueueReadsIntoCache).
enum class CacheRead { None, Queued, Reading, Done };

// One find of the walk: a directory with the outcome of its listing, or an MP3 file with the
// verdict of its check.
struct Find {
    bool isDirectory = false;
    bool listingKnown = false;
    ListingOutcome listing = ListingOutcome::Failed;
    uint32_t listingReason = 0;
    Verdict verdict = Verdict::Waiting;
    IndexStamp checked;  // what an "up to date" check saw of the MP3 file
    std::string path;
    const char *borrowedPath = nullptr;  // instead of path: the walker's, while it waits
    FileReader *readAhead = nullptr;  // the MP3 file read whole by a worker (owned), or null
    int64_t readAheadBytes = 0;
    OpenFileTimes readAheadTimes;     // of the open file before it was read
    // A file's key (see IndexKey): its folder, when known, and where its name starts in Path().
    bool folderKnown = false;
    FileIdentity folder{0, 0};
    size_t nameOffset = 0;
    // The check found no index file that loads; when it began, `filesStartedAtCheck` files had
    // been taken up by the main thread (see TakeUp).
    bool noIndexFound = false;
    int64_t filesStartedAtCheck = -1;
    CacheRead cacheRead = CacheRead::None;
    bool forgetAfterTurn = false;  // its data was read into the cache, to be let go again

    ~Find() { delete readAhead; }

    const char *Path() const { return borrowedPath != nullptr ? borrowedPath : path.c_str(); }
    KeyView Key() const { return {folderKnown, folder, Path() + nameOffset}; }
};

class CheckAhead : public WalkSink {
public:
    explicit CheckAhead(int32_t window)
        : window_(window),
          workersWanted_(CheckAheadSlowCheckMicroseconds <= 0 || checksFoundSlow),
          writeBehindWanted_(workersWanted_),
          workerLimit_(window),
          readingIntoCache_(ColdScansBeforeReadingIntoCache <= 0 && CanReadIntoSystemCache()) {}
    // The walks of the paths one after the other, as one stream of finds (see
    // ScanDirectoriesCheckingAhead); -1 when no thread could be started for them.
    int32_t Run(const char *const *paths, int32_t count, bool endsTheRun);

    // The walk's side, on the walker thread.
    void DirectoryReached(const char *path, const FileIdentity *identity) override;
    void DirectoryListed(ListingOutcome outcome, uint32_t reason) override;
    void FileFound(const char *path, const FileIdentity *folder) override;
    bool ReleaseHeldAhead() override;

private:
    void Walk(const char *const *paths, int32_t count, bool endsTheRun);
    void Work();
    // Waits (lock held) until the window has room for one more find.
    void WaitForRoom(std::unique_lock<std::mutex> &hold, bool isFile);
    Find *Queue(std::unique_lock<std::mutex> &hold, const char *path, bool isDirectory,
                const FileIdentity *folder = nullptr);
    void HandOver(std::unique_lock<std::mutex> &hold, const char *path, bool isDirectory);
    bool SeenBefore(const FileIdentity &identity);
    void StopWorkers();
    int32_t Take(Find *find, std::unique_lock<std::mutex> &hold);
    int32_t TakeUnchecked(Find *find);
    int32_t ProcessAlone(Find *find);  // main thread, lock free
    int32_t ReportUpToDate(Find *find);  // main thread, lock free
    void StartWorkers(int32_t count);  // lock held
    void NoteVerdict(bool upToDate);   // main thread, lock free
    void WakeWorkersForWaitingChecks();  // lock held
    // Writing behind (see the comment at ProcessBehind).
    bool MayCheck(const Find *find) const;  // lock held
    void ReadAhead(Find *find, const IndexStamp &checked, std::unique_lock<std::mutex> &hold);
    int32_t ProcessBehind(Find *find);  // main thread, lock free
    int32_t ProcessAfterTheLinesBehind(Find *find);  // main thread, lock free
    int32_t PrintBehind(size_t keep);   // main thread, lock free
    int32_t PrintFinishedBehind();      // the same without waiting
    void DropReadAhead();               // main thread, lock free
    void StartWritingBehind();          // lock held
    void TakeUp(const KeyView &key);    // main thread, lock free
    bool TakenUpSinceCheck(const Find *find) const;  // lock held
    bool SharesIndexWithBehind(const KeyView &key) const;  // lock held
    int32_t QueueDirectoryLine(Find *find, std::unique_lock<std::mutex> &hold);
    // Reading into the system cache ahead of the turns (see QueueReadsIntoCache).
    void QueueReadsIntoCache();  // lock held
    void SettleReadIntoCache(Find *find, std::unique_lock<std::mutex> &hold);
    void NoteTurnReadFromDevice(bool read);  // main thread, lock free
    void ForgetReadIntoCache(const Find *find);  // lock held

    const int32_t window_;
    std::mutex lock_;
    std::condition_variable findsChanged_;   // the main thread waits on it
    std::condition_variable roomChanged_;    // the walker waits on it
    std::condition_variable checksChanged_;  // idle workers wait on it
    std::deque<std::unique_ptr<Find>> finds_;  // in walk order; the front is the main thread's
    std::deque<Find *> waitingChecks_;         // files no worker has taken yet, in walk order
    int32_t filesInWindow_ = 0;
    int64_t pushed_ = 0;   // finds handed to the main thread
    int64_t handled_ = 0;  // finds the main thread is done with
    int32_t checking_ = 0;
    int32_t idleWorkers_ = 0;
    int32_t workerCount_ = 0;
    bool workersWanted_ = false;   // checks were found to wait: workers check ahead
    bool writeBehindWanted_ = false;  // checks were found as slow as round trips
    int32_t workerLimit_ = 0;  // workers that may be started (see kWorkersForADisk)
    int32_t slowChecks_ = 0;       // main thread only: checks in a row as slow as round trips
    int32_t checksThatWaited_ = 0;  // main thread only: checks in a row that mostly waited
    // Main thread only: checks since the last one watched for device reads, and watched checks
    // in a row that had the disk read for them.
    int32_t checksSinceDeviceLook_ = 0;
    int32_t looksThatRead_ = 0;
    int64_t lastCheckTook_ = 0;     // main thread only: microseconds
    int32_t needsWorkInRow_ = 0;   // main thread only: verdicts in a row that found work
    bool checksPayOff_ = true;     // false while verdicts keep finding work: workers rest
                                   // (written by the main thread under the lock)
    int64_t filesTaken_ = 0;       // main thread only
    bool paused_ = false;  // the main thread is at work on a file: no check may start
    bool walkDone_ = false;
    bool stopping_ = false;
    int32_t walkBroken_ = 0;  // walks that ended early on an exception: each an error of the run
    Find *reachedDirectory_ = nullptr;  // the walker's directory whose listing is not yet known
    // Where memory runs short the walker hands its finds to the main thread one at a time, in
    // this record, without allocating: the serial walk's pace.
    Find handOverFind_;
    Find *handOver_ = nullptr;
    std::vector<std::thread> workers_;  // started under the lock, joined by Run
    // Writing behind (see the comment at StartWritingBehind): the lines that wait, in walk
    // order, in `behind_` (main thread only).
    std::atomic<bool> writeBehind_{false};
    struct LineBehind {
        ProcessedFile file;      // a file's, or the path of a directory
        bool isDirectory = false;
        ListingOutcome listing = ListingOutcome::Failed;
        uint32_t listingReason = 0;
        IndexKey key;            // a file's
        int64_t readAheadBytes = 0;
        bool finished = false;   // under the lock: FinishProcessedFile is done with it
    };
    std::deque<std::unique_ptr<LineBehind>> behind_;
    std::deque<LineBehind *> finishing_;  // waiting for a worker
    int32_t behindCount_ = 0;       // lines behind, and the file being scanned for one
    std::deque<const IndexKey *> behindKeys_;  // of the files among them, in the same order
    bool walkerStarved_ = false;    // the walker waits in ReleaseHeldAhead
    int64_t readAheadBytes_ = 0;    // memory held by files read ahead
    // The files the main thread has taken up (processed or reported) and the keys of the last
    // kRememberedFiles of them, the first of which was the `rememberedFirst_`th.
    int64_t filesStarted_ = 0;
    std::deque<IndexKey> remembered_;
    int64_t rememberedFirst_ = 0;
    std::set<std::pair<uint64_t, uint64_t>> listedDirectories_;  // walker only
    // Reading into the system cache: the files that wait for a worker to read them, in walk
    // order; the files of the window queued, being read or read; the paths whose data is to be
    // forgotten, their turns over.
    bool readingIntoCache_ = false;  // written by the main thread under the lock
    std::deque<Find *> cacheReads_;
    int32_t filesReadIntoCache_ = 0;
    std::deque<std::string> cacheForgets_;
    int32_t forgetting_ = 0;
    int32_t turnsThatRead_ = 0;       // main thread only: scans in a row that read from the disk
    int32_t foundCachedInRow_ = 0;    // reads into the cache in a row that found it there already
};

// With -subdir, processing a file may make a peaks/ directory beside it. The serial walk lists a
// directory that it reaches a second time (through a link) only after the files before it are
// done, and so sees such a directory; a listing made ahead might not. Such a listing therefore
// waits until the main thread has caught up.
bool CheckAhead::SeenBefore(const FileIdentity &identity) {
    return !listedDirectories_.insert({identity.volume, identity.index}).second;
}

void CheckAhead::WaitForRoom(std::unique_lock<std::mutex> &hold, bool isFile) {
    // Directories count too, four times the window, so that a tree of empty directories does
    // not fill memory with finds.
    roomChanged_.wait(hold, [&] {
        return handOver_ == nullptr && (int64_t)finds_.size() < 4 * (int64_t)window_ &&
               (!isFile || filesInWindow_ < window_);
    });
}

void CheckAhead::StartWorkers(int32_t count) {
    // A worker that cannot be started leaves its checks to the others, or to the main thread.
    for (int32_t i = 0; i < count && workerCount_ < workerLimit_; ++i) {
        try {
            workers_.emplace_back(&CheckAhead::Work, this);
            workerCount_ += 1;
            StartWritingBehind();
        } catch (...) {
            return;
        }
    }
}

// Makes a find and puts it in the window; where memory runs short, once more after the main
// thread has caught up and the memory held ahead is free. Null when that fails too. Lock held.
Find *CheckAhead::Queue(std::unique_lock<std::mutex> &hold, const char *path, bool isDirectory,
                        const FileIdentity *folder) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            roomChanged_.wait(hold, [&] { return handled_ == pushed_ && checking_ == 0; });
        }
        try {
            std::unique_ptr<Find> find(new Find);
            find->isDirectory = isDirectory;
            find->path = path;
            if (!isDirectory) {
                find->folderKnown = folder != nullptr;
                if (folder != nullptr) find->folder = *folder;
                find->nameOffset = (size_t)(LastPathSeparator(path, (int)std::strlen(path)) + 1);
            }
            if (!isDirectory) waitingChecks_.push_back(find.get());
            try {
                finds_.push_back(std::move(find));  // nothing changes when it throws
            } catch (...) {
                if (!isDirectory) waitingChecks_.pop_back();
                throw;
            }
            if (!isDirectory) filesInWindow_ += 1;
            pushed_ += 1;
            findsChanged_.notify_one();
            return finds_.back().get();
        } catch (const std::bad_alloc &) {
        }
    }
    return nullptr;
}

// Hands a find to the main thread without allocating (the main thread has caught up: see Queue).
// The path is the walker's own, so the walker waits until the main thread is done with it: for a
// file here, for a directory once its listing is known (DirectoryListed): a directory that is
// not entered (too deep, failed) returns at once, and the walker's next name would overwrite it.
void CheckAhead::HandOver(std::unique_lock<std::mutex> &hold, const char *path, bool isDirectory) {
    handOverFind_.isDirectory = isDirectory;
    handOverFind_.listingKnown = false;
    handOverFind_.verdict = Verdict::Waiting;
    handOverFind_.borrowedPath = path;
    handOverFind_.folderKnown = false;  // not known: it may share any index file
    handOverFind_.nameOffset = 0;
    handOver_ = &handOverFind_;
    if (isDirectory) reachedDirectory_ = &handOverFind_;
    findsChanged_.notify_one();
    if (!isDirectory) roomChanged_.wait(hold, [&] { return handOver_ == nullptr; });
}

void CheckAhead::DirectoryReached(const char *path, const FileIdentity *identity) {
    bool mustCatchUp = SubdirMode && identity == nullptr;
    if (SubdirMode && identity != nullptr) {
        try {
            mustCatchUp = SeenBefore(*identity);
        } catch (const std::bad_alloc &) {
            mustCatchUp = true;  // not remembered: as if seen
        }
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (mustCatchUp) {
        roomChanged_.wait(hold, [&] { return handled_ == pushed_ && handOver_ == nullptr; });
    }
    WaitForRoom(hold, false);
    Find *find = Queue(hold, path, true);
    if (find == nullptr) {
        HandOver(hold, path, true);
        return;
    }
    reachedDirectory_ = find;
}

void CheckAhead::DirectoryListed(ListingOutcome outcome, uint32_t reason) {
    std::unique_lock<std::mutex> hold(lock_);
    const bool handedOver = reachedDirectory_ == &handOverFind_;
    reachedDirectory_->listing = outcome;
    reachedDirectory_->listingReason = reason;
    reachedDirectory_->listingKnown = true;
    reachedDirectory_ = nullptr;
    findsChanged_.notify_one();
    if (handedOver) roomChanged_.wait(hold, [&] { return handOver_ == nullptr; });
}

void CheckAhead::FileFound(const char *path, const FileIdentity *folder) {
    std::unique_lock<std::mutex> hold(lock_);
    WaitForRoom(hold, true);
    if (Queue(hold, path, false, folder) == nullptr) {
        HandOver(hold, path, false);
        return;
    }
    // A worker for every check that no idle one can take, up to one per file of the window.
    if (workersWanted_ && (int32_t)waitingChecks_.size() > idleWorkers_) StartWorkers(1);
    if (workersWanted_ && idleWorkers_ > 0) checksChanged_.notify_one();
}

// The files before the directory in hand are all done with and no check runs: the descriptors and
// memory of checks ahead are free, as in the serial walk, which the retry then equals.
bool CheckAhead::ReleaseHeldAhead() {
    std::unique_lock<std::mutex> hold(lock_);
    // The directory itself is the last find, unless it was handed over.
    walkerStarved_ = true;  // the main thread gives back what the lines behind hold
    findsChanged_.notify_one();
    roomChanged_.wait(hold, [&] {
        return handled_ + 1 >= pushed_ && checking_ == 0 && behindCount_ == 0 &&
               cacheForgets_.empty() && forgetting_ == 0;
    });
    walkerStarved_ = false;
    return true;
}

void CheckAhead::Walk(const char *const *paths, int32_t count, bool endsTheRun) {
    int32_t broken = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (endsTheRun && i == count - 1) ProgressLastPath();
        try {
            WalkTree(paths[i], this);
        } catch (...) {
            broken += 1;  // the sink keeps allocation failures in; nothing else is expected
        }
    }
    std::unique_lock<std::mutex> hold(lock_);
    walkBroken_ = broken;
    if (reachedDirectory_ != nullptr) {
        // The main thread waits for this listing.
        reachedDirectory_->listing = ListingOutcome::Failed;
        reachedDirectory_->listingReason = ERROR_NOT_ENOUGH_MEMORY;
        reachedDirectory_->listingKnown = true;
        reachedDirectory_ = nullptr;
        findsChanged_.notify_one();
    }
    // A directory handed over holds on to this thread's path until its line is printed.
    roomChanged_.wait(hold, [&] { return handOver_ == nullptr; });
    walkDone_ = true;
    findsChanged_.notify_one();
}

void CheckAhead::Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        idleWorkers_ += 1;
        checksChanged_.wait(hold, [&] {
            return stopping_ || !finishing_.empty() || !cacheReads_.empty() ||
                   !cacheForgets_.empty() ||
                   (workersWanted_ && !paused_ && checksPayOff_ && !waitingChecks_.empty() &&
                    MayCheck(waitingChecks_.front()));
        });
        idleWorkers_ -= 1;
        if (stopping_) return;
        if (!finishing_.empty()) {
            // Index files written behind come first: the lines of their files wait for them.
            LineBehind *behind = finishing_.front();
            finishing_.pop_front();
            hold.unlock();
            FinishProcessedFile(&behind->file);
            hold.lock();
            behind->finished = true;
            findsChanged_.notify_one();
            continue;
        }
        if (!cacheReads_.empty()) {
            // Reads into the cache run while the main thread scans: that is what they are for.
            Find *find = cacheReads_.front();
            cacheReads_.pop_front();
            find->cacheRead = CacheRead::Reading;
            hold.unlock();
            const bool read = ReadMp3FileIntoCache(find->Path());
            const bool forget = read && FreeMemoryPercent() < ForgetReadsIntoCacheBelowFreePercent;
            hold.lock();
            find->forgetAfterTurn = forget;
            find->cacheRead = CacheRead::Done;
            foundCachedInRow_ = read ? 0 : foundCachedInRow_ + 1;
            findsChanged_.notify_one();
            continue;
        }
        if (!cacheForgets_.empty()) {
            const std::string path = std::move(cacheForgets_.front());
            cacheForgets_.pop_front();
            forgetting_ += 1;
            hold.unlock();
            ForgetMp3FileInCache(path.c_str());
            hold.lock();
            forgetting_ -= 1;
            if (walkerStarved_) roomChanged_.notify_one();
            continue;
        }
        Find *find = waitingChecks_.front();
        waitingChecks_.pop_front();
        find->verdict = Verdict::Checking;
        checking_ += 1;
        const int64_t filesStarted = filesStarted_;
        hold.unlock();
        IndexStamp checked;
        bool upToDate = false;
        bool openRefused = false;
        bool decided = true;
        try {
            upToDate = LooksUpToDate(find->Path(), &checked, &openRefused);
        } catch (...) {
            upToDate = false;  // no memory for the check: it decides nothing, the turn checks
            decided = false;
        }
        hold.lock();
        find->checked = checked;
        find->noIndexFound = decided && !upToDate;
        find->filesStartedAtCheck = filesStarted;
        // A file that the check could not open is left to its turn, which reports why.
        if (!upToDate && !openRefused && writeBehind_) ReadAhead(find, checked, hold);
        find->verdict = upToDate ? Verdict::UpToDate : Verdict::NeedsWork;
        checking_ -= 1;
        findsChanged_.notify_one();
    }
}

// The main thread's handling of the find at the front of the window; returns its errors. The
// lock is held on entry and free on return.
int32_t CheckAhead::Take(Find *find, std::unique_lock<std::mutex> &hold) {
    if (find->isDirectory && writeBehind_) return QueueDirectoryLine(find, hold);
    if (find->isDirectory) {
        const bool listingKnown = find->listingKnown;
        hold.unlock();
        const int32_t errorsBehind = PrintBehind(0);
        PrintDirectoryReached(find->Path(), !listingKnown);
        hold.lock();
        findsChanged_.wait(hold, [&] { return find->listingKnown; });
        hold.unlock();
        PrintDirectoryListed(find->listing, find->listingReason);
        return errorsBehind + (find->listing == ListingOutcome::Failed ? 1 : 0);
    }
    filesTaken_ += 1;
    SettleReadIntoCache(find, hold);
    if (find->verdict == Verdict::Waiting) {
        // No worker has come to it: the file is the main thread's. (A find handed over was never
        // waiting for a check.)
        const auto waiting = std::find(waitingChecks_.begin(), waitingChecks_.end(), find);
        if (waiting != waitingChecks_.end()) waitingChecks_.erase(waiting);
        hold.unlock();
        return TakeUnchecked(find);
    }
    if (find->verdict == Verdict::Checking) {
        // The lines printed so far show while the check is under way.
        hold.unlock();
        OutFlush();
        hold.lock();
        findsChanged_.wait(hold, [&] { return find->verdict != Verdict::Checking; });
    }
    hold.unlock();
    if (FileTurnHook != nullptr) FileTurnHook(find->Path());
    NoteVerdict(find->verdict == Verdict::UpToDate);
    // A verdict made ahead holds only for the file that was checked: one rewritten, touched or
    // removed since then is processed as the serial walk would process it now.
    if (find->verdict == Verdict::UpToDate && StillAsChecked(find->Path(), find->checked)) {
        return ReportUpToDate(find);
    }
    if (writeBehind_) return ProcessBehind(find);
    return ProcessAlone(find);
}

// A file found up to date at its turn: its line, after the lines before it.
int32_t CheckAhead::ReportUpToDate(Find *find) {
    const int32_t errorsBehind = PrintBehind(0);
    TakeUp(find->Key());
    return errorsBehind + ReportFileUpToDate(find->Path());
}

// The file is processed as the serial walk would. Meanwhile no check runs: the scan's reads have
// the disk to themselves, and no check holds a file that the scan may write (the same file can
// come again through a link, under another path).
int32_t CheckAhead::ProcessAlone(Find *find) {
    const char *path = find->Path();
    TakeUp(find->Key());
    std::unique_lock<std::mutex> hold(lock_);
    paused_ = true;
    findsChanged_.wait(hold, [&] { return checking_ == 0; });
    if (readingIntoCache_ && foundCachedInRow_ >= kFoundCachedToStop) {
        readingIntoCache_ = false;  // the files are in the cache already (a warm library)
        turnsThatRead_ = 0;
    }
    if (readingIntoCache_) QueueReadsIntoCache();
    // Scans watched only until the disk is found cold, and only where that could change anything.
    const bool watched = !readingIntoCache_ && CanReadIntoSystemCache();
    hold.unlock();
    const int64_t readPastBefore = watched ? ThreadFilesReadPastTheCache() : -1;
    const int32_t errors = ProcessFile(path, PathSource::Listing);
    if (watched) {
        NoteTurnReadFromDevice(readPastBefore >= 0 &&
                               ThreadFilesReadPastTheCache() > readPastBefore);
    }
    hold.lock();
    paused_ = false;
    WakeWorkersForWaitingChecks();
    return errors;
}

// Reading into the cache. A cold local disk reads several files at once faster than one file
// after the other, and far faster than one file at a time with the scan of each in between: so
// once scans are found to wait for the disk, workers have the system read the next few files of
// the window into its cache while the main thread scans (each file whole, in few large requests
// to the disk), and each file's turn finds its data there and reads it from memory. A turn
// waits for a read of its file under way; one not yet begun is dropped, and the turn reads the
// file itself. Where free memory runs short, what was read is let go again after its turn, so
// that a pass over a large library still leaves the rest of the cache alone, as reads past the
// cache do; while much memory is free, the data read pushes nothing out, and letting it go (a
// system call that frees each page, under the cache's locks) would only slow the run. Reads
// into the cache only read: the turn opens, checks and scans its file as the serial walk would,
// and the lines and index files are the same; but they never start on a warm library (the scans
// do not wait) and stop once they keep finding the files cached.
void CheckAhead::QueueReadsIntoCache() {
    const int32_t ahead = std::min(kFilesReadIntoCacheAhead, window_);
    int32_t files = 0;
    for (const std::unique_ptr<Find> &find : finds_) {
        if (files >= ahead || filesReadIntoCache_ >= ahead) break;
        if (find->isDirectory) continue;
        files += 1;
        if (find->cacheRead != CacheRead::None || find->verdict == Verdict::UpToDate) continue;
        try {
            cacheReads_.push_back(find.get());
        } catch (const std::bad_alloc &) {
            break;
        }
        find->cacheRead = CacheRead::Queued;
        filesReadIntoCache_ += 1;
    }
    if (workerCount_ < ahead) StartWorkers(ahead - workerCount_);
    const size_t wanted = std::min(cacheReads_.size(), (size_t)std::max(idleWorkers_, 0));
    for (size_t i = 0; i < wanted; ++i) checksChanged_.notify_one();
}

// At the file's turn: a read into the cache under way is waited for, one not yet begun dropped.
// Lock held.
void CheckAhead::SettleReadIntoCache(Find *find, std::unique_lock<std::mutex> &hold) {
    if (find->cacheRead == CacheRead::None) return;
    if (find->cacheRead == CacheRead::Queued) {
        const auto queued = std::find(cacheReads_.begin(), cacheReads_.end(), find);
        if (queued != cacheReads_.end()) cacheReads_.erase(queued);
        find->cacheRead = CacheRead::None;
    } else {
        findsChanged_.wait(hold, [&] { return find->cacheRead == CacheRead::Done; });
    }
    filesReadIntoCache_ -= 1;
}

// Its turn over, what was read of the file into the cache is let go by a worker (or here, when
// there is no memory to hand it over). Lock held.
void CheckAhead::ForgetReadIntoCache(const Find *find) {
    try {
        cacheForgets_.emplace_back(find->Path());
    } catch (const std::bad_alloc &) {
        ForgetMp3FileInCache(find->Path());
        return;
    }
    if (idleWorkers_ > 0) checksChanged_.notify_one();
}

void CheckAhead::NoteTurnReadFromDevice(bool read) {
    turnsThatRead_ = read ? turnsThatRead_ + 1 : 0;
    if (turnsThatRead_ < ColdScansBeforeReadingIntoCache) return;
    std::lock_guard<std::mutex> hold(lock_);
    readingIntoCache_ = true;
    foundCachedInRow_ = 0;
}

// Whether a check timed at its turn is one that workers can overlap with others: it took as long
// as a round trip (CheckAheadSlowCheckMicroseconds), or it spent more time waiting (for a disk, a
// server) than computing. Waits shorter than a twentieth of a round trip are a thread switch, not
// a disk. Where the processor time is not known finely, the round trip alone decides.
bool CheckWaited(int64_t tookMicroseconds, int64_t cpuMicroseconds) {
    if (tookMicroseconds >= CheckAheadSlowCheckMicroseconds) return true;
    if (cpuMicroseconds < 0) return false;
    const int64_t waited = tookMicroseconds - cpuMicroseconds;
    return waited >= CheckAheadSlowCheckMicroseconds / 20 && waited >= cpuMicroseconds;
}

// Workers for checks that wait for a disk rather than for round trips: a disk answers a few
// requests at once, and more workers only contend for the window's lock. Measured over 5,000
// files up to date, cache dropped before each run: 8 workers took 0.67x the processor time of 32
// at the same wall time (farm-bench, 9 pairs); over a file server every worker of the window
// pays (8 workers 5-10 s, 16 2.8 s, 32 and 64 1.4 s over the latency file system).
constexpr int32_t kWorkersForADisk = 8;

// Verdicts in a row that find work after which checks ahead stop paying for themselves: each
// costs the file's turn a wait for checks in flight, and the turn checks again anyway (a library
// indexed from scratch). Workers rest then until a check finds a file up to date again.
constexpr int32_t kNeedsWorkToRest = 8;

void CheckAhead::NoteVerdict(bool upToDate) {
    needsWorkInRow_ = upToDate ? 0 : needsWorkInRow_ + 1;
    // Writing behind, a check that finds work reads the file ahead: it always pays.
    const bool payOff = needsWorkInRow_ < kNeedsWorkToRest || writeBehind_;
    if (payOff == checksPayOff_) return;  // only this thread writes it
    std::lock_guard<std::mutex> hold(lock_);
    checksPayOff_ = payOff;
    WakeWorkersForWaitingChecks();
}

// One idle worker for each check that waits, and none while checks may not start: waking them
// all after every file cost a library indexed from scratch dozens of futex calls per file, for
// workers that found nothing to do or were resting.
void CheckAhead::WakeWorkersForWaitingChecks() {
    if (paused_ || !checksPayOff_ || !workersWanted_) return;
    const size_t wanted = std::min(waitingChecks_.size(), (size_t)std::max(idleWorkers_, 0));
    for (size_t i = 0; i < wanted; ++i) checksChanged_.notify_one();
}

// A file that no worker has checked, at its turn: checked here and timed (workers start when
// checks are slow), then reported or processed. While checks keep finding work, most files go
// to processing at once, every 16th still checked so that a library that turns out to be up
// to date further on is noticed.
int32_t CheckAhead::TakeUnchecked(Find *find) {
    const char *path = find->Path();
    if (FileTurnHook != nullptr) FileTurnHook(path);
    bool upToDate = false;
    const bool checked = needsWorkInRow_ < kNeedsWorkToRest || filesTaken_ % 16 == 0;
    if (checked) {
        // Every kChecksPerDeviceLook-th check is watched for device reads, outside its timing.
        const bool watched = ++checksSinceDeviceLook_ >= kChecksPerDeviceLook;
        const int64_t readsBefore = watched ? ThreadDeviceReads() : -1;
        // The processor time (a system call each way) only once a check took long enough to
        // have waited at all: a warm run never asks.
        const WorkTimer timer(lastCheckTook_ >= CheckAheadSlowCheckMicroseconds / 20);
        upToDate = LooksUpToDate(path);
        int64_t cpu;
        const int64_t took = timer.Stop(&cpu);
        if (watched) {
            checksSinceDeviceLook_ = 0;
            const bool read = readsBefore >= 0 && ThreadDeviceReads() > readsBefore;
            looksThatRead_ = read ? looksThatRead_ + 1 : 0;
        }
        lastCheckTook_ = took;
        slowChecks_ = took >= CheckAheadSlowCheckMicroseconds ? slowChecks_ + 1 : 0;
        checksThatWaited_ = CheckWaited(took, cpu) ? checksThatWaited_ + 1 : 0;
        if (checksThatWaited_ >= 3 || looksThatRead_ >= kLooksThatReadForWorkers) {
            std::lock_guard<std::mutex> hold(lock_);
            // Round trips: a file server (or a disk that seeks). There files are also read ahead
            // and their index files written behind; a cold local disk reads best at each turn,
            // past the system cache.
            if (slowChecks_ >= 3) checksFoundSlow = true;
            workerLimit_ = slowChecks_ >= 3 ? window_ : std::min(window_, kWorkersForADisk);
            if (!workersWanted_) {
                workersWanted_ = true;
                StartWorkers((int32_t)waitingChecks_.size());
            }
            if (slowChecks_ >= 3 && !writeBehindWanted_) {
                writeBehindWanted_ = true;
                StartWritingBehind();
            }
        }
    }
    if (checked) NoteVerdict(upToDate);
    if (upToDate) return ReportUpToDate(find);
    if (writeBehind_) return ProcessBehind(find);
    return ProcessAlone(find);
}

// Writing behind. On a file server every request of a file's turn waits for a round trip, and a
// library indexed from scratch costs each file some twenty of them: opening and reading the MP3
// file, looking for its index file, creating, writing and closing that. In walk order, one file
// after the other, that is most of a run's time. So where checks were found slow, the turn does
// only what must be done in order: it scans the MP3 file, on the main thread, from memory where a
// worker has read the file ahead. Writing the index file and closing the MP3 file are left to
// the workers, and the file's line is printed once they are done, in walk order, directory lines
// included: the same lines, index files and counts as the serial walk, later.
//
// What must not happen is a check, a read ahead or a turn that meets an index file while it is
// being written behind: the check's open would make the writing fail, and a turn would miss an
// index file that the serial walk would find up to date. Two files can share an index file only
// when their folders are one directory (reached again through a link) and their names are alike
// (IndexKey). So no check begins for a file that may share the index file of a file behind, and
// such a file's turn first waits for the lines before it; a file whose check found no index file
// does not look again at its turn unless a file taken up since may share it.
// -subdir makes peaks/ folders as index files are written, and stays serial.
void CheckAhead::StartWritingBehind() {
    if (writeBehindWanted_ && !SubdirMode && workerCount_ > 0) writeBehind_ = true;
}

bool CheckAhead::SharesIndexWithBehind(const KeyView &key) const {
    for (const IndexKey *behind : behindKeys_) {
        if (MayShareIndexFile(behind->View(), key)) return true;
    }
    return false;
}

bool CheckAhead::MayCheck(const Find *find) const {
    return behindKeys_.empty() || !SharesIndexWithBehind(find->Key());
}

// The main thread takes up a file: remembered for the turns of files checked before it.
void CheckAhead::TakeUp(const KeyView &key) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!writeBehind_) {
        // Nothing is written behind, so no turn trusts its check: nothing to remember.
        remembered_.clear();
        rememberedFirst_ = filesStarted_ + 1;
        filesStarted_ += 1;
        return;
    }
    try {
        remembered_.emplace_back(key);
        if ((int64_t)remembered_.size() > kRememberedFiles) {
            remembered_.pop_front();
            rememberedFirst_ += 1;
        }
    } catch (const std::bad_alloc &) {
        // Not remembered: no check made before it is trusted at its turn.
        remembered_.clear();
        rememberedFirst_ = filesStarted_ + 1;
    }
    filesStarted_ += 1;
}

// Whether a file taken up since the find's check may share its index file (also when the files
// taken up since are no longer all remembered). Lock held.
bool CheckAhead::TakenUpSinceCheck(const Find *find) const {
    const int64_t since = find->filesStartedAtCheck;
    if (since < rememberedFirst_) return since < filesStarted_;
    for (size_t i = (size_t)(since - rememberedFirst_); i < remembered_.size(); ++i) {
        if (MayShareIndexFile(remembered_[i].View(), find->Key())) return true;
    }
    return false;
}

// A worker's check found work: the MP3 file is read whole now, within the memory budget, so
// that its turn scans it from memory. Lock held on entry and on return.
void CheckAhead::ReadAhead(Find *find, const IndexStamp &checked, std::unique_lock<std::mutex> &hold) {
    const int64_t size = checked.size;
    if (!kReadMp3FilesAhead || size <= 0 || size > kMaxReadAheadFile ||
        readAheadBytes_ + size > kReadAheadBudget) {
        return;
    }
    readAheadBytes_ += size;
    hold.unlock();
    FileReader *reader = nullptr;
    OpenFileTimes times;
    try {
        reader = ReadMp3FileAhead(find->Path(), &times);
    } catch (...) {
        reader = nullptr;  // no memory: the turn opens the file itself
    }
    hold.lock();
    if (reader == nullptr) {
        readAheadBytes_ -= size;
        return;
    }
    find->readAhead = reader;
    find->readAheadBytes = size;
    find->readAheadTimes = times;
}

// Files read ahead hold descriptors and memory; where either runs short they are let go (their
// turns open them again).
void CheckAhead::DropReadAhead() {
    std::vector<FileReader *> dropped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const std::unique_ptr<Find> &find : finds_) {
            if (find->readAhead == nullptr) continue;
            try {
                dropped.push_back(find->readAhead);
            } catch (const std::bad_alloc &) {
                break;
            }
            find->readAhead = nullptr;
            readAheadBytes_ -= find->readAheadBytes;
            find->readAheadBytes = 0;
        }
    }
    for (FileReader *reader : dropped) delete reader;
}

// A directory's line, left behind after the lines before it. Lock held on entry, free on return.
int32_t CheckAhead::QueueDirectoryLine(Find *find, std::unique_lock<std::mutex> &hold) {
    int32_t errors = 0;
    findsChanged_.wait(hold, [&] { return find->listingKnown || walkerStarved_; });
    if (!find->listingKnown) {
        // The walker could not list it for want of descriptors or memory, and waits until the
        // lines behind and the files read ahead have given theirs back.
        hold.unlock();
        errors += PrintBehind(0);
        DropReadAhead();
        hold.lock();
        findsChanged_.wait(hold, [&] { return find->listingKnown; });
    }
    hold.unlock();
    std::unique_ptr<LineBehind> line;
    try {
        line.reset(new LineBehind);
        line->file.path = find->Path();
        line->isDirectory = true;
        line->listing = find->listing;
        line->listingReason = find->listingReason;
        line->finished = true;
        behind_.push_back(std::move(line));
    } catch (const std::bad_alloc &) {
        // No memory to leave it behind: printed now, after the lines before it.
        errors += PrintBehind(0);
        return errors + PrintDirectoryLine(find->Path(), find->listing, find->listingReason);
    }
    std::lock_guard<std::mutex> relock(lock_);
    behindCount_ += 1;
    return errors;
}

// Where a file cannot be left behind: processed as the serial walk would, once the lines before
// it are printed, and without what was read of it ahead.
int32_t CheckAhead::ProcessAfterTheLinesBehind(Find *find) {
    const int32_t errors = PrintBehind(0);
    {
        std::lock_guard<std::mutex> hold(lock_);
        readAheadBytes_ -= find->readAheadBytes;
        find->readAheadBytes = 0;
    }
    delete find->readAhead;
    find->readAhead = nullptr;
    return errors + ProcessAlone(find);
}

// The file at its turn, scanned here and left behind for a worker to finish.
int32_t CheckAhead::ProcessBehind(Find *find) {
    const char *path = find->Path();
    int32_t errors = 0;
    std::unique_ptr<LineBehind> behind;
    try {
        behind.reset(new LineBehind);
        behind->key = IndexKey(find->Key());
    } catch (const std::bad_alloc &) {
        return ProcessAfterTheLinesBehind(find);  // no memory to leave it behind
    }
    bool sharesIndex;
    {
        std::lock_guard<std::mutex> hold(lock_);
        sharesIndex = SharesIndexWithBehind(behind->key.View());
    }
    // A file that may share the index file of one behind waits for the lines before it; so does
    // one whose name is held in the index cache (names equal but for case share an index there).
    if (sharesIndex || IndexInCache(path)) errors += PrintBehind(0);
    bool noIndexFileToLoad = false;
    bool listed = true;
    {
        std::lock_guard<std::mutex> hold(lock_);
        noIndexFileToLoad = find->noIndexFound && !TakenUpSinceCheck(find);
        try {
            behindKeys_.push_back(&behind->key);
            behindCount_ += 1;
            behind->readAheadBytes = find->readAheadBytes;
            find->readAheadBytes = 0;
        } catch (const std::bad_alloc &) {
            listed = false;
        }
    }
    // A file behind whose key no check could see may not be left behind.
    if (!listed) return errors + ProcessAfterTheLinesBehind(find);
    TakeUp(behind->key.View());
    FileReader *readAhead = find->readAhead;
    find->readAhead = nullptr;
    if (readAhead != nullptr && !ReadAheadStillHolds(path, readAhead, find->readAheadTimes)) {
        // Written, replaced or removed since it was read: the turn reads what is there now.
        delete readAhead;
        readAhead = nullptr;
    }
    ProcessFileQuietly(path, PathSource::Listing, readAhead, noIndexFileToLoad, &behind->file);
    if (behind->file.openErrorCode == ERROR_TOO_MANY_OPEN_FILES ||
        behind->file.openErrorCode == ERROR_NOT_ENOUGH_MEMORY) {
        // Descriptors or memory held by the lines behind and files read ahead: given back, then
        // tried again, so that the file fails only where the serial walk would.
        errors += PrintBehind(0);
        DropReadAhead();
        behind->file = ProcessedFile();
        ProcessFileQuietly(path, PathSource::Listing, nullptr, false, &behind->file);
    }
    LineBehind *entry = behind.get();
    try {
        behind_.push_back(std::move(behind));  // nothing changes when it throws
    } catch (const std::bad_alloc &) {
        FinishProcessedFile(&entry->file);
        errors += PrintBehind(0);
        RetryProcessedFile(&entry->file);
        errors += PrintProcessedFile(&entry->file);
        std::lock_guard<std::mutex> hold(lock_);
        behindKeys_.clear();  // it was the last and only one left
        behindCount_ -= 1;
        readAheadBytes_ -= entry->readAheadBytes;
        return errors;  // `behind` still holds it
    }
    bool queued = false;
    if (entry->file.NeedsFinishing()) {
        std::lock_guard<std::mutex> hold(lock_);
        try {
            finishing_.push_back(entry);
            queued = true;
            if (idleWorkers_ > 0) checksChanged_.notify_one();
        } catch (const std::bad_alloc &) {
        }
    }
    if (!queued) {
        FinishProcessedFile(&entry->file);  // nothing to finish, or no room to hand it over
        RetryProcessedFile(&entry->file);
        std::lock_guard<std::mutex> hold(lock_);
        entry->finished = true;
    }
    return errors + PrintBehind(kMaxFilesBehind);
}

// Prints the lines behind, in walk order, until at most `keep` are left; a file's line waits for
// its index file.
int32_t CheckAhead::PrintBehind(size_t keep) {
    int32_t errors = 0;
    while (behind_.size() > keep) {
        LineBehind *front = behind_.front().get();
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (!front->finished) {
                hold.unlock();
                OutFlush();
                hold.lock();
                findsChanged_.wait(hold, [&] { return front->finished; });
            }
        }
        if (front->file.writeDeferred) {
            // Its index file could not be created for want of descriptors or memory: the lines
            // before it and the files read ahead give theirs back first.
            DropReadAhead();
            RetryProcessedFile(&front->file);
        }
        if (front->isDirectory) {
            errors += PrintDirectoryLine(front->file.path.c_str(), front->listing,
                                         front->listingReason);
        } else {
            errors += PrintProcessedFile(&front->file);
        }
        std::unique_ptr<LineBehind> done = std::move(behind_.front());
        std::lock_guard<std::mutex> hold(lock_);
        behind_.pop_front();
        if (!done->isDirectory && !behindKeys_.empty() && behindKeys_.front() == &done->key) {
            behindKeys_.pop_front();
        }
        behindCount_ -= 1;
        readAheadBytes_ -= done->readAheadBytes;
        // Checks that waited for this file may start, and the walker may be waiting for
        // descriptors.
        WakeWorkersForWaitingChecks();
        if (behindCount_ == 0) roomChanged_.notify_one();
    }
    return errors;
}

int32_t CheckAhead::PrintFinishedBehind() {
    size_t finished = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        while (finished < behind_.size() && behind_[finished]->finished) finished += 1;
    }
    return PrintBehind(behind_.size() - finished);
}

void CheckAhead::StopWorkers() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        checksChanged_.notify_all();
    }
    for (std::thread &worker : workers_) worker.join();
    workers_.clear();
}

int32_t CheckAhead::Run(const char *const *paths, int32_t count, bool endsTheRun) {
    // The thread library gives the main thread its own record (on Windows with a handle) the
    // first time the thread waits on a condition or asks who it is; asked here, that happens in
    // the first walk, not in whichever later one first has to wait.
    (void)std::this_thread::get_id();
    std::thread walker;
    try {
        walker = std::thread(&CheckAhead::Walk, this, paths, count, endsTheRun);
    } catch (...) {
        return -1;  // no thread for the walk: the caller walks serially
    }
    int32_t errors = 0;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (finds_.empty() && handOver_ != nullptr) {
            errors += Take(handOver_, hold);
            hold.lock();
            handOver_ = nullptr;
            roomChanged_.notify_one();
            continue;
        }
        if (finds_.empty()) {
            if (walkDone_) break;
            hold.unlock();
            errors += PrintFinishedBehind();
            OutFlush();
            hold.lock();
            findsChanged_.wait(hold,
                               [&] { return walkDone_ || !finds_.empty() || handOver_ != nullptr; });
            continue;
        }
        std::unique_ptr<Find> find = std::move(finds_.front());
        finds_.pop_front();
        errors += Take(find.get(), hold);
        hold.lock();
        if (find->forgetAfterTurn) ForgetReadIntoCache(find.get());
        if (!find->isDirectory) filesInWindow_ -= 1;
        handled_ += 1;
        // The walker is woken once a quarter of the window is free, not for every find, and
        // when all but its directory in hand are done with (ReleaseHeldAhead).
        const int32_t quarter = std::max(1, window_ / 4);
        if ((filesInWindow_ <= window_ - quarter &&
             (int64_t)finds_.size() <= 4 * (int64_t)window_ - quarter) ||
            handled_ + 1 >= pushed_) {
            roomChanged_.notify_one();
        }
    }
    hold.unlock();
    errors += PrintBehind(0);  // the workers write what is still behind
    walker.join();  // the walker starts workers: all of them are known once it has ended
    StopWorkers();
    for (const std::string &path : cacheForgets_) ForgetMp3FileInCache(path.c_str());
    cacheForgets_.clear();
    return errors + walkBroken_;
}

}  // namespace

namespace {

// The window that "-ahead=N" asks for, or -1 when the argument is not that option.
int32_t WindowOfOption(const char *argument) {
    static const char kPrefix[] = "-ahead=";
    const size_t prefixLength = sizeof kPrefix - 1;
    if (std::strlen(argument) <= prefixLength) return -1;
    for (size_t i = 0; i < prefixLength; ++i) {
        char c = argument[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != kPrefix[i]) return -1;
    }
    int32_t value = 0;
    for (const char *digit = argument + prefixLength; *digit != 0; ++digit) {
        if (*digit < '0' || *digit > '9') return -1;
        value = value * 10 + (*digit - '0');
        if (value > kMaxCheckAheadWindow) return -1;
    }
    return value;
}

}  // namespace

bool IsCheckAheadOption(const char *argument) { return WindowOfOption(argument) >= 0; }

bool ParseCheckAheadOption(const char *argument) {
    const int32_t window = WindowOfOption(argument);
    if (window < 0) return false;
    CheckAheadWindow = window;
    return true;
}

int32_t ScanDirectoriesCheckingAhead(const char *const *paths, int32_t count, bool endsTheRun,
                                     int32_t window) {
    CheckAhead ahead(std::min(window, kMaxCheckAheadWindow));
    const int32_t errors = ahead.Run(paths, count, endsTheRun);
    if (errors >= 0) return errors;
    const int32_t saved = CheckAheadWindow;
    CheckAheadWindow = 0;
    const int32_t serialErrors = ScanDirectories(paths, count, endsTheRun);
    CheckAheadWindow = saved;
    return serialErrors;
}
