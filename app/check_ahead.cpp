// Checks ahead (see check_ahead.h): the walk in a thread of its own, a pool of checkers, and the
// main thread taking the walk's finds in order.
//
// Everything the threads share is in one CheckAhead object under one mutex: the window of finds
// in walk order, the checks waiting for a worker, and the counts that bound them. A worker takes
// a path, checks it without the lock and files its verdict. The index cache and the error total
// stay the main thread's: workers only ever look at files.
//
// Workers pay only where checks wait for something. On a local disk with a warm cache a check
// takes a tenth of a millisecond, less than handing it to another thread and back; so the main
// thread first checks each file itself, at its turn, and times it. Only when checks are slow
// (three in a row of CheckAheadSlowCheckMicroseconds or more: a file server's round trips, a
// cold disk) do workers start and check ahead. Checks that keep finding work to do (a library
// indexed from scratch) are mostly left out: the turn's own processing decides anyway.
#include "app/check_ahead.h"

#include <algorithm>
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
#include "app/up_to_date_check.h"
#include "app/walk.h"
#include "mp3index/run_flags.h"
#include "platform/platform.h"

int32_t CheckAheadWindow = kDefaultCheckAheadWindow;
int64_t CheckAheadSlowCheckMicroseconds = 1000;
void (*FileTurnHook)(const char *path) = nullptr;

namespace {

enum class Verdict { Waiting, Checking, UpToDate, NeedsWork };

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

    const char *Path() const { return borrowedPath != nullptr ? borrowedPath : path.c_str(); }
};

class CheckAhead : public WalkSink {
public:
    explicit CheckAhead(int32_t window)
        : window_(window), workersWanted_(CheckAheadSlowCheckMicroseconds <= 0) {}
    int32_t Run(const char *path);

    // The walk's side, on the walker thread.
    void DirectoryReached(const char *path, const FileIdentity *identity) override;
    void DirectoryListed(ListingOutcome outcome, uint32_t reason) override;
    void FileFound(const char *path) override;
    bool ReleaseHeldAhead() override;

private:
    void Walk(std::string path);
    void Work();
    // Waits (lock held) until the window has room for one more find.
    void WaitForRoom(std::unique_lock<std::mutex> &hold, bool isFile);
    Find *Queue(std::unique_lock<std::mutex> &hold, const char *path, bool isDirectory);
    void HandOver(std::unique_lock<std::mutex> &hold, const char *path, bool isDirectory);
    bool SeenBefore(const FileIdentity &identity);
    void StopWorkers();
    int32_t Take(Find *find, std::unique_lock<std::mutex> &hold);
    int32_t TakeUnchecked(Find *find);
    int32_t ProcessAlone(const char *path);  // main thread, lock free
    void StartWorkers(int32_t count);  // lock held
    void NoteVerdict(bool upToDate);   // main thread, lock free
    void WakeWorkersForWaitingChecks();  // lock held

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
    bool workersWanted_ = false;   // checks were found slow: workers check ahead
    int32_t slowChecks_ = 0;       // main thread only: slow checks in a row
    int32_t needsWorkInRow_ = 0;   // main thread only: verdicts in a row that found work
    bool checksPayOff_ = true;     // false while verdicts keep finding work: workers rest
                                   // (written by the main thread under the lock)
    int64_t filesTaken_ = 0;       // main thread only
    bool paused_ = false;  // the main thread is at work on a file: no check may start
    bool walkDone_ = false;
    bool stopping_ = false;
    bool walkBroken_ = false;  // the walk ended early on an exception: an error of the run
    Find *reachedDirectory_ = nullptr;  // the walker's directory whose listing is not yet known
    // Where memory runs short the walker hands its finds to the main thread one at a time, in
    // this record, without allocating: the serial walk's pace.
    Find handOverFind_;
    Find *handOver_ = nullptr;
    std::vector<std::thread> workers_;  // started under the lock, joined by Run
    std::set<std::pair<uint64_t, uint64_t>> listedDirectories_;  // walker only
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
    for (int32_t i = 0; i < count && workerCount_ < window_; ++i) {
        try {
            workers_.emplace_back(&CheckAhead::Work, this);
            workerCount_ += 1;
        } catch (...) {
            return;
        }
    }
}

// Makes a find and puts it in the window; where memory runs short, once more after the main
// thread has caught up and the memory held ahead is free. Null when that fails too. Lock held.
Find *CheckAhead::Queue(std::unique_lock<std::mutex> &hold, const char *path, bool isDirectory) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            roomChanged_.wait(hold, [&] { return handled_ == pushed_ && checking_ == 0; });
        }
        try {
            std::unique_ptr<Find> find(new Find);
            find->isDirectory = isDirectory;
            find->path = path;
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

void CheckAhead::FileFound(const char *path) {
    std::unique_lock<std::mutex> hold(lock_);
    WaitForRoom(hold, true);
    if (Queue(hold, path, false) == nullptr) {
        HandOver(hold, path, false);
        return;
    }
    // A worker for every check that no idle one can take, up to one per file of the window.
    if (workersWanted_ && (int32_t)waitingChecks_.size() > idleWorkers_) StartWorkers(1);
    if (idleWorkers_ > 0) checksChanged_.notify_one();
}

// The files before the directory in hand are all done with and no check runs: the descriptors and
// memory of checks ahead are free, as in the serial walk, which the retry then equals.
bool CheckAhead::ReleaseHeldAhead() {
    std::unique_lock<std::mutex> hold(lock_);
    // The directory itself is the last find, unless it was handed over.
    roomChanged_.wait(hold, [&] { return handled_ + 1 >= pushed_ && checking_ == 0; });
    return true;
}

void CheckAhead::Walk(std::string path) {
    bool broken = false;
    try {
        WalkTree(path.c_str(), this);
    } catch (...) {
        broken = true;  // the sink keeps allocation failures in; nothing else is expected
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
            return stopping_ || (!paused_ && checksPayOff_ && !waitingChecks_.empty());
        });
        idleWorkers_ -= 1;
        if (stopping_) return;
        Find *find = waitingChecks_.front();
        waitingChecks_.pop_front();
        find->verdict = Verdict::Checking;
        checking_ += 1;
        hold.unlock();
        IndexStamp checked;
        bool upToDate = false;
        try {
            upToDate = LooksUpToDate(find->Path(), &checked);
        } catch (...) {
            upToDate = false;  // no memory for the check: it decides nothing, the turn checks
        }
        hold.lock();
        find->checked = checked;
        find->verdict = upToDate ? Verdict::UpToDate : Verdict::NeedsWork;
        checking_ -= 1;
        findsChanged_.notify_one();
    }
}

// The main thread's handling of the find at the front of the window; returns its errors. The
// lock is held on entry and free on return.
int32_t CheckAhead::Take(Find *find, std::unique_lock<std::mutex> &hold) {
    if (find->isDirectory) {
        hold.unlock();
        PrintDirectoryReached(find->Path());
        hold.lock();
        findsChanged_.wait(hold, [&] { return find->listingKnown; });
        hold.unlock();
        PrintDirectoryListed(find->listing, find->listingReason);
        return find->listing == ListingOutcome::Failed ? 1 : 0;
    }
    filesTaken_ += 1;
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
        return ReportFileUpToDate(find->Path());
    }
    return ProcessAlone(find->Path());
}

// The file is processed as the serial walk would. Meanwhile no check runs: the scan's reads have
// the disk to themselves, and no check holds a file that the scan may write (the same file can
// come again through a link, under another path).
int32_t CheckAhead::ProcessAlone(const char *path) {
    std::unique_lock<std::mutex> hold(lock_);
    paused_ = true;
    findsChanged_.wait(hold, [&] { return checking_ == 0; });
    hold.unlock();
    const int32_t errors = ProcessFile(path, PathSource::Listing);
    hold.lock();
    paused_ = false;
    WakeWorkersForWaitingChecks();
    return errors;
}

// Verdicts in a row that find work after which checks ahead stop paying for themselves: each
// costs the file's turn a wait for checks in flight, and the turn checks again anyway (a library
// indexed from scratch). Workers rest then until a check finds a file up to date again.
constexpr int32_t kNeedsWorkToRest = 8;

void CheckAhead::NoteVerdict(bool upToDate) {
    needsWorkInRow_ = upToDate ? 0 : needsWorkInRow_ + 1;
    const bool payOff = needsWorkInRow_ < kNeedsWorkToRest;
    if (payOff == checksPayOff_) return;  // only this thread writes it
    std::lock_guard<std::mutex> hold(lock_);
    checksPayOff_ = payOff;
    WakeWorkersForWaitingChecks();
}

// One idle worker for each check that waits, and none while checks may not start: waking them
// all after every file cost a library indexed from scratch dozens of futex calls per file, for
// workers that found nothing to do or were resting.
void CheckAhead::WakeWorkersForWaitingChecks() {
    if (paused_ || !checksPayOff_) return;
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
        const auto start = std::chrono::steady_clock::now();
        upToDate = LooksUpToDate(path);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        slowChecks_ = took.count() >= CheckAheadSlowCheckMicroseconds ? slowChecks_ + 1 : 0;
        if (slowChecks_ >= 3) {
            std::lock_guard<std::mutex> hold(lock_);
            if (!workersWanted_) {
                workersWanted_ = true;
                StartWorkers((int32_t)waitingChecks_.size());
            }
        }
    }
    if (checked) NoteVerdict(upToDate);
    if (upToDate) return ReportFileUpToDate(path);
    return ProcessAlone(path);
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

int32_t CheckAhead::Run(const char *path) {
    // The thread library gives the main thread its own record (on Windows with a handle) the
    // first time the thread waits on a condition or asks who it is; asked here, that happens in
    // the first walk, not in whichever later one first has to wait.
    (void)std::this_thread::get_id();
    std::thread walker;
    try {
        walker = std::thread(&CheckAhead::Walk, this, std::string(path));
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
    walker.join();  // the walker starts workers: all of them are known once it has ended
    StopWorkers();
    return errors + (walkBroken_ ? 1 : 0);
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

int32_t ScanDirectoryCheckingAhead(const char *path, int32_t window) {
    CheckAhead ahead(std::min(window, kMaxCheckAheadWindow));
    const int32_t errors = ahead.Run(path);
    if (errors >= 0) return errors;
    const int32_t saved = CheckAheadWindow;
    CheckAheadWindow = 0;
    const int32_t serialErrors = ScanDirectory(path);
    CheckAheadWindow = saved;
    return serialErrors;
}
