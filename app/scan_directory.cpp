// The recursive directory walk: every ".mp3" file below a directory is reported, every
// subdirectory is walked where it stands in its parent's listing.
#include <cstring>

#include "app/check_ahead.h"
#include "console/error_reason.h"
#include "app/mp3_extension.h"
#include "app/process_file.h"
#include "app/progress_status.h"
#include "app/run_output.h"
#include "app/vanished_entry.h"
#include "app/walk.h"
#include "console/console_output.h"
#include "fileio/dir_scanner.h"
#include "fileio/heap_buffer.h"
#include "fileio/path_separator.h"
#include "fileio/path_utf8.h"
#include "platform/file_identity.h"

namespace {

// Links to directories are walked like directories (people link music folders into their
// library), so a link that leads back to a directory being walked would make a cycle. Each
// level remembers which directory it is; a subdirectory that is already on the way down from
// the starting directory is not entered again.
struct WalkLevel {
    const WalkLevel *parent;
    bool identityKnown;
    FileIdentity identity;
};

// Where a directory's identity cannot be found out, the cycle test cannot help; this bound keeps
// the recursion, one open search per level, well inside the smallest stack we run on.
constexpr int32_t kMaxWalkDepth = 128;

bool ShortOfResources(uint32_t error) {
    return error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NOT_ENOUGH_MEMORY;
}

bool OnWalkPath(const WalkLevel *level, const FileIdentity &identity) {
    for (; level != nullptr; level = level->parent) {
        if (level->identityKnown && SameFileIdentity(level->identity, identity)) return true;
    }
    return false;
}

void WalkDirectory(const char *path, const WalkLevel *level, int32_t depth, PathSource source,
                   WalkSink *sink) {
    sink->DirectoryReached(path, level->identityKnown ? &level->identity : nullptr);
    if (depth > kMaxWalkDepth) {
        sink->DirectoryListed(ListingOutcome::Failed, kErrorTooDeep);
        return;
    }
    DirScanner scanner;
    int32_t found = scanner.FindFirst(path, false);
    if (found == 1 && ShortOfResources(scanner.FindError()) && sink->ReleaseHeldAhead()) {
        found = scanner.FindFirst(path, false);
    }
    if (found != 0) {
        // An empty path is refused before any system call.
        const uint32_t error = found < 0 ? ERROR_INVALID_NAME : scanner.FindError();
        const bool vanished = source == PathSource::Listing && DirectoryVanished(path, error);
        sink->DirectoryListed(vanished ? ListingOutcome::Vanished : ListingOutcome::Failed,
                              vanished ? 0 : error);
        return;
    }
    sink->DirectoryListed(ListingOutcome::Listed, 0);

    StringBuffer entryPath;
    do {
        const char *name = scanner.GetName();
        // Dot names: the directory itself, its parent and hidden entries. An empty name is one
        // that could not be converted; it leads nowhere.
        if (name[0] == '.' || name[0] == 0) continue;
        entryPath.Set(scanner.GetBasePath());
        entryPath.Append(LUMO_PATH_SEPARATOR_TEXT);
        entryPath.Append(name);
        if (scanner.IsDirectory()) {
            WalkLevel child = {level, false, {0, 0}};
            child.identityKnown = FileIdentityUtf8(entryPath.CStr(), &child.identity);
            if (child.identityKnown && OnWalkPath(level, child.identity)) continue;
            WalkDirectory(entryPath.CStr(), &child, depth + 1, PathSource::Listing, sink);
        } else if (HasMp3Extension(entryPath.CStr())) {
            ProgressFileFound();
            sink->FileFound(entryPath.CStr(), level->identityKnown ? &level->identity : nullptr);
        }
    } while (scanner.FindNext());
    entryPath.Release();
}

// Prints and processes each find at once, on the calling thread.
class SerialSink : public WalkSink {
public:
    void DirectoryReached(const char *path, const FileIdentity *) override {
        PrintDirectoryReached(path);
    }
    void DirectoryListed(ListingOutcome outcome, uint32_t reason) override {
        PrintDirectoryListed(outcome, reason);
        if (outcome == ListingOutcome::Failed) errors += 1;
    }
    void FileFound(const char *path, const FileIdentity *) override {
        errors += ProcessFile(path, PathSource::Listing);
    }

    int32_t errors = 0;
};

}  // namespace

void PrintDirectoryReached(const char *path, bool listingPending) {
    StartDirectoryLine(path);
    // An up-to-date run over a warm library knows most listings by their lines' turns: written
    // out each, they cost a write request per directory for nothing.
    if (listingPending) OutFlush();
}

void PrintDirectoryListed(ListingOutcome outcome, uint32_t reason) {
    EndDirectoryLine(outcome, outcome == ListingOutcome::Failed ? ErrorReason(reason) : nullptr);
}

void WalkTree(const char *path, WalkSink *sink) {
    WalkLevel start = {nullptr, false, {0, 0}};
    start.identityKnown = path != nullptr && path[0] != 0 && FileIdentityUtf8(path, &start.identity);
    WalkDirectory(path, &start, 0, PathSource::Argument, sink);
    ProgressWalkEnded();
}

int32_t ScanDirectory(const char *path) { return ScanDirectories(&path, 1, false); }

int32_t ScanDirectories(const char *const *paths, int32_t count, bool endsTheRun) {
    if (CheckAheadWindow > 0) {
        return ScanDirectoriesCheckingAhead(paths, count, endsTheRun, CheckAheadWindow);
    }
    SerialSink sink;
    for (int32_t i = 0; i < count; ++i) {
        if (endsTheRun && i == count - 1) ProgressLastPath();
        WalkTree(paths[i], &sink);
    }
    return sink.errors;
}
