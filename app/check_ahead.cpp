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
#include "app/up_to_date_check.h"
#include "app/walk.h"
#include "fileio/file_reader.h"
#include "fileio/path_separator.h"
#include "mp3index/seek_index.h"
#include "mp3index/run_flags.h"
#include "platform/platform.h"

int32_t CheckAheadWindow = kDefaultCheckAheadWindow;
int64_t CheckAheadSlowCheckMicroseconds = 1000;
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
constexpr size_t kMaxFilesBehind = 16;
// Memory held by MP3 files read whole ahead of their turn.
constexpr int64_t kReadAheadBudget = 64 * 1024 * 1024;

std::string FolderOf(const char *path) {
    const int length = (int)std::strlen(path);
    const int separator = LastPathSeparator(path, length);
    return separator < 0 ? std::string() : std::string(path, (size_t)separator);
}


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
    FileReader *readAhead = nullptr;  // the MP3 file read whole by a worker (owned), or null
    int64_t readAheadBytes = 0;
    OpenFileTimes readAheadTimes;     // of the open file before it was read
    // The check found no index file that loads; when it began, `filesStartedAtCheck` files had
    // been taken up by the main thread (see EnterFolderOf).
    bool noIndexFound = false;
    int64_t filesStartedAtCheck = -1;

    ~Find() { delete readAhead; }

    const char *Path() const { return borrowedPath != nullptr ? borrowedPath : path.c_str(); }
};

class CheckAhead : public WalkSink {
public:
    explicit CheckAhead(int32_t window)
        : window_(window),
          workersWanted_(CheckAheadSlowCheckMicroseconds <= 0 || checksFoundSlow) {
        if (workersWanted_) StartWritingBehind();
    }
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
    // Writing behind (see the comment at ProcessBehind).
    bool MayCheck(const Find *find) const;  // lock held
    void ReadAhead(Find *find, const IndexStamp &checked, std::unique_lock<std::mutex> &hold);
    int32_t ProcessBehind(Find *find);  // main thread, lock free
    int32_t PrintBehind(size_t keep);   // main thread, lock free
    int32_t PrintFinishedBehind();      // the same without waiting
    void DropReadAhead();               // main thread, lock free
    void StartWritingBehind();          // lock held
    void EnterFolderOf(const char *path);  // main thread, lock free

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
    // Writing behind: on, the files of a folder are scanned one after the other on the main
    // thread while workers read the next ones ahead and write the index files of those before;
    // their lines wait in `behind_` (main thread only) until written.
    std::atomic<bool> writeBehind_{false};
    struct FileBehind {
        ProcessedFile file;
        int64_t readAheadBytes = 0;
        bool finished = false;  // under the lock: FinishProcessedFile is done with it
    };
    std::deque<std::unique_ptr<FileBehind>> behind_;
    std::deque<FileBehind *> finishing_;  // waiting for a worker
    int32_t behindCount_ = 0;      // files of behind_, as the walker and workers see it
    std::string behindFolder_;     // the folder of those files
    int64_t readAheadBytes_ = 0;   // memory held by files read ahead
    // The files the main thread has taken up (processed or reported), the folder of the last
    // one, and how many had been taken up when the run of files in that folder began.
    int64_t filesStarted_ = 0;
    std::string processedFolder_;
    int64_t folderRunStart_ = 0;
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
            StartWritingBehind();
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
    roomChanged_.wait(hold, [&] {
        return handled_ + 1 >= pushed_ && checking_ == 0 && behindCount_ == 0;
    });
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
            return stopping_ || !finishing_.empty() ||
                   (!paused_ && checksPayOff_ && !waitingChecks_.empty() &&
                    MayCheck(waitingChecks_.front()));
        });
        idleWorkers_ -= 1;
        if (stopping_) return;
        if (!finishing_.empty()) {
            // Index files written behind come first: the lines of their files wait for them.
            FileBehind *behind = finishing_.front();
            finishing_.pop_front();
            hold.unlock();
            FinishProcessedFile(&behind->file);
            hold.lock();
            behind->finished = true;
            findsChanged_.notify_one();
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
    if (find->isDirectory) {
        hold.unlock();
        const int32_t errorsBehind = PrintBehind(0);
        PrintDirectoryReached(find->Path());
        hold.lock();
        findsChanged_.wait(hold, [&] { return find->listingKnown; });
        hold.unlock();
        PrintDirectoryListed(find->listing, find->listingReason);
        return errorsBehind + (find->listing == ListingOutcome::Failed ? 1 : 0);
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
        const int32_t errorsBehind = PrintBehind(0);
        EnterFolderOf(find->Path());
        return errorsBehind + ReportFileUpToDate(find->Path());
    }
    if (writeBehind_) return ProcessBehind(find);
    return ProcessAlone(find->Path());
}

// The file is processed as the serial walk would. Meanwhile no check runs: the scan's reads have
// the disk to themselves, and no check holds a file that the scan may write (the same file can
// come again through a link, under another path).
int32_t CheckAhead::ProcessAlone(const char *path) {
    EnterFolderOf(path);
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
            checksFoundSlow = true;
            if (!workersWanted_) {
                workersWanted_ = true;
                StartWorkers((int32_t)waitingChecks_.size());
                StartWritingBehind();
            }
        }
    }
    if (checked) NoteVerdict(upToDate);
    if (upToDate) {
        const int32_t errorsBehind = PrintBehind(0);
        EnterFolderOf(path);
        return errorsBehind + ReportFileUpToDate(path);
    }
    if (writeBehind_) return ProcessBehind(find);
    return ProcessAlone(path);
}

// Writing behind. On a file server every request of a file's turn waits for a round trip, and a
// library indexed from scratch costs each file some twenty of them: opening and reading the MP3
// file, looking for its index file, creating, writing and closing that. In walk order, one file
// after the other, that is most of a run's time. So where checks were found slow, the turn does
// only what must be done in order: it looks for the index file and scans the MP3 file, on the
// main thread, from memory where a worker has read the file ahead. Writing the index file and
// closing the MP3 file are left to the workers, and the file's line is printed once they are
// done, in walk order: the same lines, index files and counts as the serial walk, later.
//
// Only files of one folder are ever behind: a directory's line, an up-to-date file's line and a
// file of another folder first wait for all of them. Meanwhile checks and reads ahead open only
// files of that folder, whose index files are not the ones being written (two names of one
// folder never share an index file; a folder reached again through a link may, and waits).
// -subdir makes peaks/ folders as index files are written, and stays serial.
void CheckAhead::StartWritingBehind() {
    if (workersWanted_ && !SubdirMode && workerCount_ > 0) writeBehind_ = true;
}


// The main thread takes up a file of the path's folder.
void CheckAhead::EnterFolderOf(const char *path) {
    std::string folder;
    try {
        folder = FolderOf(path);
    } catch (const std::bad_alloc &) {
        folder.clear();
    }
    std::lock_guard<std::mutex> hold(lock_);
    // Where the folder could not be told, a run of its own begins: nothing is trusted across it.
    if (folder.empty() || folder != processedFolder_) {
        processedFolder_.swap(folder);
        folderRunStart_ = filesStarted_;
    }
    filesStarted_ += 1;
}

// While index files are written behind, a check may open only files of their folder: a file of
// another folder may have one of their index files (the folder reached again through a link),
// and a check holding it open would make its writing fail.
bool CheckAhead::MayCheck(const Find *find) const {
    if (behindCount_ == 0) return true;
    try {
        return FolderOf(find->Path()) == behindFolder_;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// A worker's check found work: the MP3 file is read whole now, within the memory budget, so
// that its turn scans it from memory. Lock held on entry and on return.
void CheckAhead::ReadAhead(Find *find, const IndexStamp &checked, std::unique_lock<std::mutex> &hold) {
    const int64_t size = checked.size;
    if (size <= 0 || size > kMaxReadAheadFile || readAheadBytes_ + size > kReadAheadBudget) return;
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

// The file at its turn, scanned here and left behind for a worker to finish.
int32_t CheckAhead::ProcessBehind(Find *find) {
    const char *path = find->Path();
    int32_t errors = 0;
    std::unique_ptr<FileBehind> behind;
    std::string folder;
    try {
        folder = FolderOf(path);
        behind.reset(new FileBehind);
    } catch (const std::bad_alloc &) {
        // No memory to leave it behind: processed as the serial walk would.
        errors += PrintBehind(0);
        delete find->readAhead;
        find->readAhead = nullptr;
        return errors + ProcessAlone(path);
    }
    bool otherFolder;
    {
        std::lock_guard<std::mutex> hold(lock_);
        otherFolder = behindCount_ > 0 && folder != behindFolder_;
    }
    // A file of another folder, or of the same name as one behind (names equal but for case
    // share an index in the cache), waits for the lines before it.
    if (otherFolder || IndexInCache(path)) errors += PrintBehind(0);
    // A file whose check found no index file cannot have one written by this run since, when
    // every file taken up since the check is of its own folder (their index files have other
    // names; and while files of another folder were behind, no check of it began): the turn
    // need not look again.
    bool noIndexFileToLoad = false;
    if (find->noIndexFound) {
        std::lock_guard<std::mutex> hold(lock_);
        const int64_t since = find->filesStartedAtCheck;
        noIndexFileToLoad = filesStarted_ == since ||
                            (folderRunStart_ <= since && processedFolder_ == folder);
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (behindCount_ == 0) behindFolder_.swap(folder);
        behindCount_ += 1;
        behind->readAheadBytes = find->readAheadBytes;
        find->readAheadBytes = 0;
    }
    EnterFolderOf(path);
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
        // Descriptors or memory held by files behind and ahead: given back, then tried again, so
        // that the file fails only where the serial walk would.
        {
            std::lock_guard<std::mutex> hold(lock_);
            behindCount_ -= 1;
        }
        errors += PrintBehind(0);
        DropReadAhead();
        {
            std::lock_guard<std::mutex> hold(lock_);
            behindCount_ += 1;
        }
        behind->file = ProcessedFile();
        ProcessFileQuietly(path, PathSource::Listing, nullptr, false, &behind->file);
    }
    FileBehind *entry = behind.get();
    try {
        behind_.push_back(std::move(behind));  // nothing changes when it throws
    } catch (const std::bad_alloc &) {
        FinishProcessedFile(&entry->file);
        errors += PrintBehind(0);
        errors += PrintProcessedFile(&entry->file);
        std::lock_guard<std::mutex> hold(lock_);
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
        std::lock_guard<std::mutex> hold(lock_);
        entry->finished = true;
    }
    return errors + PrintBehind(kMaxFilesBehind);
}

// Prints the lines of the files behind, in walk order, until at most `keep` are left; each waits
// for its index file.
int32_t CheckAhead::PrintBehind(size_t keep) {
    int32_t errors = 0;
    while (behind_.size() > keep) {
        FileBehind *front = behind_.front().get();
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (!front->finished) {
                hold.unlock();
                OutFlush();
                hold.lock();
                findsChanged_.wait(hold, [&] { return front->finished; });
            }
        }
        errors += PrintProcessedFile(&front->file);
        const int64_t bytes = front->readAheadBytes;
        behind_.pop_front();
        std::lock_guard<std::mutex> hold(lock_);
        behindCount_ -= 1;
        readAheadBytes_ -= bytes;
        if (behindCount_ == 0) {
            // Checks of other folders may start, and the walker may be waiting for descriptors.
            WakeWorkersForWaitingChecks();
            roomChanged_.notify_one();
        }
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
