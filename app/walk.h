// The recursive directory walk, told apart from what is done with what it finds: the walk
// decides which directories are listed and which files are MP3 files, in which order (one place
// for those rules), and reports each to a sink. The serial sink prints and processes at once;
// the check-ahead sink (check_ahead.h) hands them to the main thread through a window.
#pragma once

#include <cstdint>

#include "platform/file_identity.h"

// How listing a directory ended: listed; failed (an error of the run); or the directory that a
// listing showed is gone by its turn (no error).
enum class ListingOutcome { Listed, Failed, Vanished };

class WalkSink {
public:
    virtual ~WalkSink() = default;
    // A directory is about to be listed. identity is null when it could not be found out.
    virtual void DirectoryReached(const char *path, const FileIdentity *identity) = 0;
    // The outcome for the directory last reached; `reason` is the system's error code of a failed
    // listing (error_reason.h), 0 otherwise.
    virtual void DirectoryListed(ListingOutcome outcome, uint32_t reason) = 0;
    // An MP3 file that a listing showed, in walk order, and the identity of the directory that
    // listed it (null when it could not be found out).
    virtual void FileFound(const char *path, const FileIdentity *folder) = 0;
    // The listing of the directory last reached failed for want of descriptors or memory: waits
    // until whatever the sink holds ahead of the walk is given back, and says whether listing it
    // again may succeed now. The serial walk holds nothing ahead: it never waits.
    virtual bool ReleaseHeldAhead() { return false; }
};

// Walks the tree below path (an argument of the command line) and reports to sink.
void WalkTree(const char *path, WalkSink *sink);

// The progress line of a directory: its start, and its end once the listing is known. The start
// shows at once (written out) while the listing is still to come, which may take a while; a line
// whose listing is known already is written out with the lines after it.
void PrintDirectoryReached(const char *path, bool listingPending = true);
void PrintDirectoryListed(ListingOutcome outcome, uint32_t reason);
