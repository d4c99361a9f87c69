// What a run prints for its files and directories (see run_output.h).
#include "app/run_output.h"

#include "app/progress_status.h"
#include "console/console_output.h"
#include "console/json_line.h"
#include "console/shown_name.h"
#include "fileio/heap_buffer.h"
#include "mp3index/seek_index.h"

// Lines by default; every function below branches on it.
OutputStyle RunOutputStyle = OutputStyle::Lines;

namespace {

// The line in hand: the walk and the per-file run finish one line before they start the next.
StringBuffer linePath;

// A line's last words and its end.
void EndLine(const char *words) {
    // In Lines these words finish a line whose start is already out; in Quiet the start is printed
    // just before them.
    const char *const parts[] = {words, "\n"};
    OutJoin(parts, 2);
}

void PrintFileStart(const char *path) {
    ShownName name(path);
    const char *const parts[] = {"Processing file '", name.Text(), "'..."};
    OutJoin(parts, 3);
}

void PrintDirectoryStart(const char *path) {
    ShownName name(path);
    const char *const parts[] = {"Scaning directory '", name.Text(), "'..."};
    OutJoin(parts, 3);
}

// The words of the summary categories, as the JSON lines spell them.
const char *CategoryName(FileCategory category) {
    switch (category) {
        case FileCategory::Indexed: return "indexed";
        case FileCategory::UpToDate: return "up_to_date";
        case FileCategory::NoIndexNeeded: return "need_no_index";
        case FileCategory::WithoutIndex: return "without_index";
        case FileCategory::NotOpened: return "not_opened";
    }
    // Reached only for a value outside the enum's cases.
    return "without_index";
}

// Whether this run wrote the file's index file or loaded one that was there.
const char *IndexFileWord(const SeekIndex *index) {
    // Only Written and Loaded name an index file; any other outcome, or no index at all, becomes a
    // JSON null.
    if (index == nullptr) return nullptr;
    if (index->outcome == IndexOutcome::Written) return "written";
    if (index->outcome == IndexOutcome::Loaded) return "loaded";
    return nullptr;
}

// The frame count and delays are printed only for these three outcomes; every other outcome gives
// JSON nulls.
bool IndexReady(const SeekIndex *index) {
    return index != nullptr &&
           (index->outcome == IndexOutcome::Written || index->outcome == IndexOutcome::Loaded ||
            index->outcome == IndexOutcome::NotNeeded);
}

void PrintFileObject(const FileResult &result) {
    JsonLine line;
    line.Text("file", linePath.CStr());
    line.Text("outcome", result.vanished ? "vanished" : CategoryName(result.category));
    // A file that did not open gets the system's reason alone, not the "error opening (...)" words
    // that end its text line.
    const char *reason = result.category == FileCategory::NotOpened ? result.openError
                                                                    : result.reason;
    // A vanished file, and a file whose line ends with nothing, both get a null reason.
    if (result.vanished || reason == nullptr || *reason == 0) {
        line.Null("reason");
    } else {
        line.Text("reason", reason);
    }
    const SeekIndex *index = result.index;
    if (IndexReady(index)) {
        line.Signed("frames", index->frameCount);
        line.Signed("start_delay", index->startDelay);
        line.Signed("end_padding", index->endPadding);
    } else {
        line.Null("frames");
        line.Null("start_delay");
        line.Null("end_padding");
    }
    if (const char *word = IndexFileWord(index)) {
        line.Text("index_file", word);
    } else {
        line.Null("index_file");
    }
    line.WriteLine();
}

}  // namespace

void StartFileLine(const char *path) {
    // Only Lines prints the start now; Quiet and Json keep the path so that EndFileLine can print
    // it or put it in the object.
    if (RunOutputStyle == OutputStyle::Lines) {
        PrintFileStart(path);
    } else {
        linePath.Set(path);
    }
}

void EndFileLine(const FileResult &result) {
    // A vanished file still moves the status line on but stays out of the summary counts.
    if (!result.vanished) CountFile(result.category);
    ProgressFileDone(result.bytesScanned);
    switch (RunOutputStyle) {
        case OutputStyle::Lines: EndLine(result.reason); break;
        case OutputStyle::Quiet:
            // Quiet prints a file only when its line ends with a reason, and then prints the whole
            // line at once.
            if (*result.reason != 0) {
                PrintFileStart(linePath.CStr());
                EndLine(result.reason);
            }
            break;
        case OutputStyle::Json: PrintFileObject(result); break;
    }
}

void StartDirectoryLine(const char *path) {
    ProgressFolder(path);
    if (RunOutputStyle == OutputStyle::Lines) {
        PrintDirectoryStart(path);
    } else {
        linePath.Set(path);
    }
}

void EndDirectoryLine(ListingOutcome outcome, const char *reason) {
    // A listed directory ends its line with a bare newline in Lines and prints nothing in Quiet or
    // Json.
    if (outcome == ListingOutcome::Listed) {
        if (RunOutputStyle == OutputStyle::Lines) OutWrite("\n", 1);
        return;
    }
    const bool failed = outcome == ListingOutcome::Failed;
    if (RunOutputStyle == OutputStyle::Json) {
        JsonLine line;
        line.Text("directory", linePath.CStr());
        line.Text("outcome", failed ? "failed" : "vanished");
        if (failed && reason != nullptr) {
            line.Text("reason", reason);
        } else {
            line.Null("reason");
        }
        line.WriteLine();
        return;
    }
    // Quiet prints the directory's start only now that it has failed or vanished.
    if (RunOutputStyle == OutputStyle::Quiet) PrintDirectoryStart(linePath.CStr());
    if (!failed) {
        OutPrint("vanished\n");
    } else if (reason != nullptr) {
        OutPrint("failed (%s)\n", reason);
    } else {
        OutPrint("failed\n");
    }
}

void EndRunOutput(int32_t errors) {
    // The status line is erased first so that it does not mix with the summary on the terminal.
    EndProgress();
    if (RunOutputStyle != OutputStyle::Json) {
        PrintRunSummary();
        OutPrint("%d errors\n", errors);
        return;
    }
    JsonLine line;
    line.OpenObject("summary");
    int64_t total = 0;
    // Walks the categories as integers from 0 to NotOpened: first to sum the total of files, then
    // to print each count under its JSON name.
    for (int32_t c = 0; c <= (int32_t)FileCategory::NotOpened; ++c) {
        total += FilesCounted((FileCategory)c);
    }
    line.Signed("files", total);
    for (int32_t c = 0; c <= (int32_t)FileCategory::NotOpened; ++c) {
        line.Signed(CategoryName((FileCategory)c), FilesCounted((FileCategory)c));
    }
    line.CloseObject();
    line.Signed("errors", errors);
    line.WriteLine();
}
