// The recursive directory walk: every ".mp3" file below a directory goes to ProcessFile, every
// subdirectory is walked where it stands in its parent's listing.
#include <cstring>

#include "app/console_output.h"
#include "app/mp3_extension.h"
#include "app/process_file.h"
#include "app/vanished_entry.h"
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

bool OnWalkPath(const WalkLevel *level, const FileIdentity &identity) {
    for (; level != nullptr; level = level->parent) {
        if (level->identityKnown && SameFileIdentity(level->identity, identity)) return true;
    }
    return false;
}

int32_t WalkDirectory(const char *path, const WalkLevel *level, int32_t depth, PathSource source) {
    OutPrint("Scaning directory '%s'...", path);
    OutFlush();
    if (depth > kMaxWalkDepth) {
        OutPrint("failed\n");
        return 1;
    }
    DirScanner scanner;
    if (scanner.FindFirst(path, false) != 0) {
        if (source == PathSource::Listing && EntryVanished(path, scanner.FindError())) {
            OutPrint("vanished\n");
            return 0;
        }
        OutPrint("failed\n");
        return 1;
    }
    OutPrint("\n");

    int32_t errors = 0;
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
            errors += WalkDirectory(entryPath.CStr(), &child, depth + 1, PathSource::Listing);
        } else if (HasMp3Extension(entryPath.CStr())) {
            errors += ProcessFile(entryPath.CStr(), PathSource::Listing);
        }
    } while (scanner.FindNext());
    entryPath.Release();
    return errors;
}

}  // namespace

int32_t ScanDirectory(const char *path) {
    WalkLevel start = {nullptr, false, {0, 0}};
    start.identityKnown = path != nullptr && path[0] != 0 && FileIdentityUtf8(path, &start.identity);
    return WalkDirectory(path, &start, 0, PathSource::Argument);
}
