// The status line of a long run (see progress_status.h).
#include "app/progress_status.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "console/console_output.h"
#include "console/shown_name.h"
#include "fileio/heap_buffer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Checked by DrawSometimes, so a run without a status line never draws one; set by StartProgress
// and cleared by EndProgress.
bool shown = false;  // the run draws a status line
// Atomic because the walk may report found files and its end from any thread; the plain counters
// below change only through ProgressFileDone and ProgressFolder.
std::atomic<int64_t> filesFound{0};
std::atomic<bool> lastPath{false};
// Set only when a walk ends after the last path was announced, so the time-left estimate waits
// until every file of the run has been found.
std::atomic<bool> listingDone{false};
int64_t filesDone = 0;
int64_t bytesScanned = 0;
Clock::time_point started;
Clock::time_point lastDrawn;
StringBuffer folder;

// Wide enough for a terminal of 80 columns without wrapping (a wrapped line cannot be redrawn).
constexpr int32_t kStatusColumns = 79;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Hours appear only from 3600 seconds on: 3725 gives 1:02:05, while 125 gives 2:05.
void FormatDuration(char *text, size_t capacity, int64_t seconds) {
    if (seconds >= 3600) {
        snprintf(text, capacity, "%lld:%02lld:%02lld", (long long)(seconds / 3600),
                 (long long)(seconds / 60 % 60), (long long)(seconds % 60));
    } else {
        snprintf(text, capacity, "%lld:%02lld", (long long)(seconds / 60),
                 (long long)(seconds % 60));
    }
}

int32_t Columns(const char *text) { return TextColumns(text, strlen(text)); }

void Draw() {
    char text[512];
    ProgressText(text, (int32_t)sizeof text);
    ErrStatus(text);
    lastDrawn = Clock::now();
}

void DrawSometimes() {
    if (shown && Clock::now() - lastDrawn >= kRedrawInterval) Draw();
}

}  // namespace

void StartProgress(bool linesToo) {
    started = Clock::now();
    // Back-dated by one interval so that the first DrawSometimes call draws at once.
    lastDrawn = started - kRedrawInterval;
    // Lines whose start shows while a file is scanned would be torn by a status line redrawn
    // on the same terminal.
    shown = ErrIsTerminal() && !(linesToo && OutIsTerminal());
}

void ProgressFileFound() { filesFound.fetch_add(1, std::memory_order_relaxed); }
void ProgressLastPath() { lastPath.store(true, std::memory_order_relaxed); }
void ProgressWalkEnded() {
    if (lastPath.load(std::memory_order_relaxed)) {
        listingDone.store(true, std::memory_order_relaxed);
    }
}

void ProgressFolder(const char *path) {
    folder.Set(path);
    DrawSometimes();
}

void ProgressFileDone(int64_t bytes) {
    filesDone += 1;
    bytesScanned += bytes;
    DrawSometimes();
}

void EndProgress() {
    if (!shown) return;
    ErrStatusClear();
    shown = false;
}

void ProgressText(char *text, int32_t capacity) {
    const double seconds =
        std::chrono::duration<double>(Clock::now() - started).count();
    const int64_t found = filesFound.load(std::memory_order_relaxed);
    const double megabytes = (double)bytesScanned / 1e6;
    char elapsed[32];
    FormatDuration(elapsed, sizeof elapsed, (int64_t)seconds);
    char left[48] = "";
    // The estimate needs every file found and at least one done; found >= filesDone keeps the
    // count left from going negative. For example, 42 seconds for 1200 of 1450 files gives 42 /
    // 1200 * 250 + 0.5 = 9.25, shown as 0:09.
    if (listingDone.load(std::memory_order_relaxed) && filesDone > 0 && found >= filesDone) {
        char duration[32];
        FormatDuration(duration, sizeof duration,
                       (int64_t)(seconds / (double)filesDone * (double)(found - filesDone) + 0.5));
        snprintf(left, sizeof left, ", about %s left", duration);
    }
    const int written =
        snprintf(text, (size_t)capacity, "%lld done, %lld found, %.0f MB at %.1f MB/s, %s%s",
                 (long long)filesDone, (long long)found, megabytes,
                 seconds > 0 ? megabytes / seconds : 0.0, elapsed, left);
    // A failed or truncated format leaves no room to append the folder.
    if (written < 0 || written >= capacity) return;
    // The folder fills what the line has left, its end kept (the album says more than the root).
    const ShownName name(folder.CStr());
    const char *tail = name.Text();
    // Three columns are kept for the " - " between the figures and the folder.
    const int32_t room = kStatusColumns - Columns(text) - 3;
    if (*tail == 0 || room < 8) return;
    int32_t columns = Columns(tail);
    const bool cut = columns > room;
    // Drops characters from the front, skipping UTF-8 continuation bytes so each step removes a
    // whole character counted as one column, until the tail fits; a cut tail leaves three more
    // columns for the "...".
    while (columns > room - (cut ? 3 : 0)) {
        ++tail;
        while (((unsigned char)*tail & 0xC0) == 0x80) ++tail;
        columns -= 1;
    }
    snprintf(text + written, (size_t)(capacity - written), " - %s%s", cut ? "..." : "", tail);
}
