// A pass-through FUSE file system that makes every request wait, as a file server across a
// network does: what an up-to-date run over a music library on a NAS costs is round trips.
// Every request sleeps for the given delay and is then served from the backing directory; each
// is served on a thread of its own (the multithreaded loop, with as many threads as requests in
// flight), so requests in flight overlap as they do on a file server. Byte-range locks are
// passed through as requests too (the tool's share modes are open-file-description locks), and
// the kernel keeps names and attributes for a second, as a network file system's client does.
//
// Requests are counted; reading the file ".requests" at the root of the mount (not listed, not
// counted) gives the count so far. What is counted is what the kernel sends: the library serving
// the kernel also calls this file system's operations for its own bookkeeping (a getattr to
// answer a create, an unlock to answer each flush), and those are neither counted nor delayed.
//
// Usage: latency_fs <backing directory> <mount point> <delay in microseconds>
//        (stays in the foreground; fusermount3 -u <mount point> ends it)
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::string backing;
long delayMicroseconds = 0;
std::atomic<long long> requests{0};
const char kCounterName[] = "/.requests";
// The same count by kind of request, one "kind count" line each: where a run's requests go.
const char kKindsName[] = "/.requests-by-kind";
const char *const kKinds[] = {"getattr", "readlink", "readdir", "opendir", "releasedir", "open",
                              "create",  "read",     "write",   "flush",   "release",    "fsync",
                              "lock",    "truncate", "mkdir",   "unlink",  "rmdir",      "rename",
                              "chmod",   "utimens",  "statfs"};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];
std::atomic<long long> requestsOfKind[kKindCount];

// Each request costs one round trip: counted, then a wait of the set delay.
// Requests being served at once: the largest number seen, and the sum over requests of the
// number each found in service, for the average.
std::atomic<long long> inService{0}, mostInService{0}, inServiceSum{0};

// Set by an operation whose answer the library completes with a call of its own on the same
// thread: fuse_lib_create looks the new file up (getattr) to fill the create's reply, and every
// flush is followed by an unlock of the flushing owner's locks in the library's lock table. On a
// file server both are part of the one request already paid for.
thread_local bool createAnswerFollows = false;
thread_local bool flushUnlockFollows = false;

void RoundTrip(const char *kind) {
    requests.fetch_add(1, std::memory_order_relaxed);
    const long long now = inService.fetch_add(1) + 1;
    inServiceSum.fetch_add(now, std::memory_order_relaxed);
    long long most = mostInService.load();
    while (now > most && !mostInService.compare_exchange_weak(most, now)) {
    }
    struct Leave {
        ~Leave() { inService.fetch_sub(1); }
    } leave;
    for (int i = 0; i < kKindCount; ++i) {
        if (std::strcmp(kKinds[i], kind) == 0) requestsOfKind[i].fetch_add(1, std::memory_order_relaxed);
    }
    if (delayMicroseconds <= 0) return;
    struct timespec wait;
    wait.tv_sec = delayMicroseconds / 1000000;
    wait.tv_nsec = (delayMicroseconds % 1000000) * 1000;
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

std::string Real(const char *path) { return backing + path; }
bool IsCounter(const char *path) {
    return std::strcmp(path, kCounterName) == 0 || std::strcmp(path, kKindsName) == 0;
}
std::string CounterText(const char *path) {
    if (std::strcmp(path, kCounterName) == 0) return std::to_string(requests.load()) + "\n";
    std::string text;
    for (int i = 0; i < kKindCount; ++i) {
        text += std::string(kKinds[i]) + " " + std::to_string(requestsOfKind[i].load()) + "\n";
    }
    text += "most_in_service " + std::to_string(mostInService.load()) + "\n";
    text += "in_service_sum " + std::to_string(inServiceSum.load()) + "\n";
    return text;
}
int Result(int value) { return value < 0 ? -errno : value; }

void *Init(struct fuse_conn_info *connection, struct fuse_config *config) {
    // Listings answer with attributes (see ReadDir), each time a directory is read from its start.
    if (connection->capable & FUSE_CAP_READDIRPLUS) {
        connection->want |= FUSE_CAP_READDIRPLUS;
        connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    }
    // The backing inode numbers: the walk's cycle test compares them.
    config->use_ino = 1;
    // Names and attributes are cached by the kernel for a second (the library's default, and
    // about what a network file system's client keeps), so repeated lookups of a directory on
    // the way to each of its files are not requests; every open, lock, read and close is. So is
    // a name found missing: the clients of file servers keep that too (NFS by default, as long
    // as the folder is unchanged; the SMB client of Windows for 5 seconds), so that a create
    // right after a lookup that found nothing is one request, not a second lookup and the create.
    config->entry_timeout = 1.0;
    config->attr_timeout = 1.0;
    config->negative_timeout = 1.0;
    return nullptr;
}

int GetAttr(const char *path, struct stat *status, struct fuse_file_info *) {
    if (IsCounter(path)) {
        std::memset(status, 0, sizeof *status);
        status->st_mode = S_IFREG | 0444;
        status->st_nlink = 1;
        status->st_size = 4096;
        return 0;
    }
    if (createAnswerFollows) {
        createAnswerFollows = false;
        return Result(lstat(Real(path).c_str(), status));
    }
    RoundTrip("getattr");
    return Result(lstat(Real(path).c_str(), status));
}

int ReadLink(const char *path, char *buffer, size_t size) {
    RoundTrip("readlink");
    ssize_t n = readlink(Real(path).c_str(), buffer, size - 1);
    if (n < 0) return -errno;
    buffer[n] = 0;
    return 0;
}

// A file server's listing carries each entry's attributes (NFS's READDIRPLUS, SMB's directory
// query), and the client keeps them as it keeps a lookup's: where the kernel asks for them, the
// one request answers with them too. Entries go out with their positions (the library passes on
// the attributes of a listing only when it is served in pieces; a listing served whole loses them).
int ReadDir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset,
            struct fuse_file_info *, enum fuse_readdir_flags flags) {
    // A server says where a listing ends along with its last entries: the kernel's request past
    // them, which finds nothing, is not a round trip of its own.
    struct PaidUnlessPastTheEnd {
        bool nothingLeft = true;
        bool firstPiece;
        ~PaidUnlessPastTheEnd() {
            if (firstPiece || !nothingLeft) RoundTrip("readdir");
        }
    } paid{true, offset == 0};
    DIR *directory = opendir(Real(path).c_str());
    if (directory == nullptr) return -errno;
    const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
    off_t position = 0;
    while (struct dirent *entry = readdir(directory)) {
        if (++position <= offset) continue;
        paid.nothingLeft = false;
        struct stat status;
        std::memset(&status, 0, sizeof status);
        status.st_ino = entry->d_ino;
        status.st_mode = (mode_t)(entry->d_type << 12);
        const bool withAttributes =
            plus && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
            fstatat(dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
        const auto fillFlags = withAttributes ? FUSE_FILL_DIR_PLUS : (enum fuse_fill_dir_flags)0;
        if (fill(buffer, entry->d_name, &status, position, fillFlags) != 0) break;
    }
    closedir(directory);
    return 0;
}

int OpenDir(const char *path, struct fuse_file_info *) {
    RoundTrip("opendir");
    struct stat status;
    if (lstat(Real(path).c_str(), &status) != 0) return -errno;
    return S_ISDIR(status.st_mode) ? 0 : -ENOTDIR;
}

int ReleaseDir(const char *, struct fuse_file_info *) {
    RoundTrip("releasedir");
    return 0;
}

int Open(const char *path, struct fuse_file_info *info) {
    if (IsCounter(path)) {
        info->direct_io = 1;
        return 0;
    }
    RoundTrip("open");
    // O_DIRECT is the kernel's business on this side; the backing file is read through its cache.
    int fd = open(Real(path).c_str(), info->flags & ~O_DIRECT);
    if (fd < 0) return -errno;
    info->fh = (uint64_t)fd;
    return 0;
}

int Create(const char *path, mode_t mode, struct fuse_file_info *info) {
    RoundTrip("create");
    int fd = open(Real(path).c_str(), (info->flags & ~O_DIRECT) | O_CREAT, mode);
    if (fd < 0) return -errno;
    info->fh = (uint64_t)fd;
    createAnswerFollows = true;
    return 0;
}

int Read(const char *path, char *buffer, size_t size, off_t offset, struct fuse_file_info *info) {
    if (IsCounter(path)) {
        const std::string text = CounterText(path);
        if ((size_t)offset >= text.size()) return 0;
        const size_t n = std::min(size, text.size() - (size_t)offset);
        std::memcpy(buffer, text.data() + offset, n);
        return (int)n;
    }
    RoundTrip("read");
    return Result((int)pread((int)info->fh, buffer, size, offset));
}

int Write(const char *, const char *buffer, size_t size, off_t offset, struct fuse_file_info *info) {
    RoundTrip("write");
    return Result((int)pwrite((int)info->fh, buffer, size, offset));
}

int Flush(const char *path, struct fuse_file_info *) {
    flushUnlockFollows = true;
    if (IsCounter(path)) return 0;
    RoundTrip("flush");
    return 0;
}

int Release(const char *path, struct fuse_file_info *info) {
    if (IsCounter(path)) return 0;
    RoundTrip("release");
    close((int)info->fh);
    return 0;
}

int Fsync(const char *, int dataOnly, struct fuse_file_info *info) {
    RoundTrip("fsync");
    return Result(dataOnly ? fdatasync((int)info->fh) : fsync((int)info->fh));
}

// Every lock is granted: one tool runs at a time over the mount, so no mark is ever contested;
// the request reaching us is what costs the round trip.
int Lock(const char *, struct fuse_file_info *, int, struct flock *lock) {
    if (flushUnlockFollows && lock->l_type == F_UNLCK) {
        flushUnlockFollows = false;
        return 0;
    }
    flushUnlockFollows = false;
    RoundTrip("lock");
    return 0;
}

int Truncate(const char *path, off_t size, struct fuse_file_info *info) {
    RoundTrip("truncate");
    if (info != nullptr) return Result(ftruncate((int)info->fh, size));
    return Result(truncate(Real(path).c_str(), size));
}

int MakeDir(const char *path, mode_t mode) {
    RoundTrip("mkdir");
    return Result(mkdir(Real(path).c_str(), mode));
}

int Unlink(const char *path) {
    RoundTrip("unlink");
    return Result(unlink(Real(path).c_str()));
}

int RemoveDir(const char *path) {
    RoundTrip("rmdir");
    return Result(rmdir(Real(path).c_str()));
}

int Rename(const char *from, const char *to, unsigned int) {
    RoundTrip("rename");
    return Result(rename(Real(from).c_str(), Real(to).c_str()));
}

int ChangeMode(const char *path, mode_t mode, struct fuse_file_info *) {
    RoundTrip("chmod");
    return Result(chmod(Real(path).c_str(), mode));
}

int SetTimes(const char *path, const struct timespec times[2], struct fuse_file_info *) {
    RoundTrip("utimens");
    return Result(utimensat(AT_FDCWD, Real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int StatFs(const char *path, struct statvfs *status) {
    RoundTrip("statfs");
    return Result(statvfs(Real(path).c_str(), status));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <backing directory> <mount point> <delay in us>\n", argv[0]);
        return 2;
    }
    char *resolved = realpath(argv[1], nullptr);
    if (resolved == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    backing = resolved;
    std::free(resolved);
    delayMicroseconds = std::atol(argv[3]);

    struct fuse_operations operations;
    std::memset(&operations, 0, sizeof operations);
    operations.init = Init;
    operations.getattr = GetAttr;
    operations.readlink = ReadLink;
    operations.readdir = ReadDir;
    operations.opendir = OpenDir;
    operations.releasedir = ReleaseDir;
    operations.open = Open;
    operations.create = Create;
    operations.read = Read;
    operations.write = Write;
    operations.flush = Flush;
    operations.release = Release;
    operations.fsync = Fsync;
    operations.lock = Lock;
    operations.truncate = Truncate;
    operations.mkdir = MakeDir;
    operations.unlink = Unlink;
    operations.rmdir = RemoveDir;
    operations.rename = Rename;
    operations.chmod = ChangeMode;
    operations.utimens = SetTimes;
    operations.statfs = StatFs;

    char program[] = "latency_fs";
    char *fuseArgv[] = {program, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(1, fuseArgv);
    struct fuse *fs = fuse_new(&args, &operations, sizeof operations, nullptr);
    if (fs == nullptr) return 1;
    if (fuse_mount(fs, argv[2]) != 0) {
        fuse_destroy(fs);
        return 1;
    }
    fuse_set_signal_handlers(fuse_get_session(fs));
    // A thread for every request in flight, and they stay: no request waits for a free thread.
    struct fuse_loop_config *loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, 1024);
    fuse_loop_cfg_set_idle_threads(loop, 1024);
    const int status = fuse_loop_mt(fs, loop);
    fuse_loop_cfg_destroy(loop);
    fuse_remove_signal_handlers(fuse_get_session(fs));
    fuse_unmount(fs);
    fuse_destroy(fs);
    return status == 0 ? 0 : 1;
}
