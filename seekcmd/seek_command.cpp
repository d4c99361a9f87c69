// lumoseek: what the seek library knows about MP3 files, and its seek plans, for people and
// scripts. Only the library's C interface is used, as a player would use it.
#include "seekcmd/seek_command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/version.h"
#include "console/console_output.h"
#include "console/json_line.h"
#include "console/shown_name.h"
#include "seek/include/lumoseek.h"

namespace {

// The --help text. Like --version, it ends argument parsing, and no file is described.
const char kUsage[] =
    "usage: lumoseek [options] file.mp3 [...]\n"
    "Shows what the index of each MP3 file says and where a player starts decoding to seek.\n"
    "\n"
    "  -s, --sample N    plan for gapless sample N (0 is the first sample); repeatable\n"
    "  -t, --time SEC    plan for a position in seconds (decimals allowed); repeatable\n"
    "  -j, --json        one JSON object per file on one line\n"
    "  -h, --help        show this text and exit\n"
    "      --version     show the version and exit\n"
    "  --                every argument after it is a file\n"
    "\n"
    "Exit status: 0 when every file was described and every plan made, 1 when some file or\n"
    "position failed (reasons on standard error) or standard output could not be written,\n"
    "2 for a usage error. Names are shown as they are, but a control character as \\xNN.\n";

// seconds says whether time or sample holds the position; the other field is not read.
struct Position {
    bool seconds;
    uint64_t sample;
    double time;
};

// positions points into the array RunSeekCommand allocates and frees. Every file is planned at the
// same positions, in command-line order.
struct Options {
    bool json = false;
    Position *positions = nullptr;
    int positionCount = 0;
};

// A whole non-negative decimal number; false for anything else.
bool ParseSample(const char *text, uint64_t *value) {
    // Overflow is tested before each step: "18446744073709551615" is accepted, but for "...616"
    // the last digit 6 makes v exceed (UINT64_MAX - 6) / 10, so it is refused.
    if (!*text) return false;
    uint64_t v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = (uint64_t)(*p - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

bool ParseSeconds(const char *text, double *value) {
    if (!*text) return false;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // !(v >= 0) refuses negative values and NaN. errno refuses a value strtod cannot represent,
    // and 1e9 is the ceiling the usage message names.
    if (*end != '\0' || errno != 0 || !(v >= 0) || v > 1e9) return false;
    *value = v;
    return true;
}

// Any value but 10 and 20 is shown as MPEG-2.5.
const char *VersionName(uint32_t version) {
    return version == 10 ? "MPEG-1" : (version == 20 ? "MPEG-2" : "MPEG-2.5");
}

// The short names the JSON "error" field uses; a status not listed here is "error".
const char *StatusName(int status) {
    switch (status) {
        case LUMOSEEK_ERR_OPEN: return "open";
        case LUMOSEEK_ERR_NO_INDEX: return "no_index";
        case LUMOSEEK_ERR_STALE_INDEX: return "stale_index";
        case LUMOSEEK_ERR_READ: return "read";
        case LUMOSEEK_ERR_STREAM: return "stream";
        case LUMOSEEK_ERR_RANGE: return "range";
        default: return "error";
    }
}

// How the library found the frames: the "index" field of the JSON line, and the text line.
const char *FramesFromName(const lumoseek_info &info) {
    // The default case covers the constant-bitrate arithmetic.
    switch (info.frames_from) {
        case LUMOSEEK_FRAMES_INDEX_FILE: return "file";
        case LUMOSEEK_FRAMES_SCAN: return "scan";
        default: return "cbr";
    }
}

const char *FramesFromText(const lumoseek_info &info) {
    switch (info.frames_from) {
        case LUMOSEEK_FRAMES_INDEX_FILE: return "index file, up to date";
        case LUMOSEEK_FRAMES_SCAN: return "none (frames found by scanning the file)";
        default: return "none needed (constant bitrate, from the Info tag)";
    }
}

double Seconds(uint64_t samples, uint32_t rate) { return (double)samples / (double)rate; }

// The sample a position names; false (RANGE) when it does not exist.
uint64_t SampleOf(const Position &position, const lumoseek_info &info) {
    if (!position.seconds) return position.sample;
    // The sample that is playing at that time.
    return (uint64_t)(position.time * (double)info.sample_rate);
}

// One file: its summary and its plans. Returns 0, or 1 when something failed.
int DescribeFile(const char *path, const Options &options) {
    const ShownName shown(path);
    lumoseek_stream *stream = nullptr;
    // An open failure still gives one JSON line naming the file and the error, so a script gets
    // one line per file.
    const int opened = lumoseek_open(path, &stream);
    if (opened != LUMOSEEK_OK) {
        ErrLine("%s: %s", shown.Text(), lumoseek_status_text(opened));
        if (options.json) {
            JsonLine line;
            line.Text("file", path);
            line.Text("error", StatusName(opened));
            line.Text("message", lumoseek_status_text(opened));
            line.WriteLine();
        }
        return 1;
    }
    lumoseek_info info;
    lumoseek_get_info(stream, &info);
    // The applied padding differs from the tag's only for a stream cut short of its frames, which
    // the text output points out.
    const bool cut = info.end_padding_applied != info.end_padding;
    const char *layer = info.layer == 2 ? "II" : "III";
    JsonLine line;
    if (options.json) {
        line.Text("file", path);
        line.Text("index", FramesFromName(info));
        // Written as true for every stream that opened; a stream that failed to open takes the
        // error branch above instead.
        line.Bool("up_to_date", true);
        line.Text("version", VersionName(info.mpeg_version));
        line.Unsigned("layer", info.layer);
        line.Unsigned("sample_rate", info.sample_rate);
        line.Unsigned("channels", info.channels);
        line.Unsigned("samples_per_frame", info.samples_per_frame);
        line.Unsigned("frames", info.frame_count);
        line.Unsigned("tag_frames", info.tag_frames);
        line.Signed("start_delay", info.start_delay);
        line.Signed("end_padding", info.end_padding);
        line.Signed("end_padding_applied", info.end_padding_applied);
        line.Unsigned("length", info.length);
        line.Real("seconds", Seconds(info.length, info.sample_rate));
        // The plans are added to this same line as an array of objects, which is closed and
        // written after the loop.
        line.OpenArray("plans");
    } else {
        OutPrint("%s\n", shown.Text());
        OutPrint("  index: %s\n", FramesFromText(info));
        OutPrint("  stream: %s Layer %s, %u Hz, %u channel%s, %u samples per frame\n",
                 VersionName(info.mpeg_version), layer, info.sample_rate, info.channels,
                 info.channels == 1 ? "" : "s", info.samples_per_frame);
        OutPrint("  frames: %u", info.frame_count);
        if (info.tag_frames) OutPrint(" (the tag counts %u)", info.tag_frames);
        OutPrint(", start delay %d, end padding %d%s\n", info.start_delay, info.end_padding,
                 cut ? " (not applied: the stream is cut short)" : "");
        OutPrint("  length: %llu samples (%.3f s)\n", (unsigned long long)info.length,
                 Seconds(info.length, info.sample_rate));
    }

    int failed = 0;
    for (int i = 0; i < options.positionCount; ++i) {
        const Position &position = options.positions[i];
        const uint64_t sample = SampleOf(position, info);
        lumoseek_plan plan;
        // A failed plan marks the file failed, but the remaining positions are still planned. The
        // reason goes to standard error in both modes, and into the plan's object in JSON.
        const int status = lumoseek_plan_at(stream, sample, &plan);
        if (status != LUMOSEEK_OK) {
            failed = 1;
            ErrLine("%s: sample %llu: %s", shown.Text(), (unsigned long long)sample,
                    lumoseek_status_text(status));
        }
        if (options.json) {
            line.OpenObject(nullptr);
            line.Unsigned("sample", sample);
            line.Real("seconds", Seconds(sample, info.sample_rate));
            if (status == LUMOSEEK_OK) {
                line.Unsigned("byte_offset", plan.byte_offset);
                line.Unsigned("start_frame", plan.start_frame);
                line.Unsigned("target_frame", plan.target_frame);
                line.Unsigned("discard", plan.discard);
                line.Unsigned("end", plan.end);
            } else {
                line.Text("error", StatusName(status));
            }
            line.CloseObject();
        } else if (status == LUMOSEEK_OK) {
            OutPrint("  sample %llu (%.3f s): decode from byte %llu (frame %u, the sample is in "
                     "frame %u), drop %llu samples, stream ends after %llu\n",
                     (unsigned long long)sample, Seconds(sample, info.sample_rate),
                     (unsigned long long)plan.byte_offset, plan.start_frame, plan.target_frame,
                     (unsigned long long)plan.discard, (unsigned long long)plan.end);
        }
    }
    if (options.json) {
        line.CloseArray();
        line.WriteLine();
    }
    lumoseek_close(stream);
    return failed;
}

}  // namespace

// status -1 means parsing goes on. Help and version set 0 and a usage error sets 2, each ending
// the loop at that argument, so "--bogus -h" exits 2 while "-h --bogus" prints help.
int RunSeekCommand(int argc, char **argv) {
    const char *callerName = SetConsoleProgramName("lumoseek");
    Options options;
    // At most one position per argument.
    options.positions = static_cast<Position *>(std::calloc((size_t)argc + 1, sizeof(Position)));
    const char **files = static_cast<const char **>(std::calloc((size_t)argc + 1, sizeof(char *)));
    int fileCount = 0;
    int status = -1;
    bool optionsEnd = false;
    // Running out of memory gives status 1 and skips parsing entirely; freeing a null array
    // afterwards does nothing.
    if (options.positions == nullptr || files == nullptr) {
        ErrLine("out of memory");
        status = 1;
    }
    for (int i = 1; i < argc && status < 0; ++i) {
        const char *a = argv[i];
        if (optionsEnd || a[0] != '-' || a[1] == '\0') {
            files[fileCount++] = a;
        } else if (!std::strcmp(a, "--")) {
            optionsEnd = true;
        } else if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            OutPrint("%s", kUsage);
            status = 0;
        } else if (!std::strcmp(a, "--version")) {
            OutPrint("lumoseek %s\n", kLumoVersion);
            status = 0;
        } else if (!std::strcmp(a, "-j") || !std::strcmp(a, "--json")) {
            options.json = true;
        } else if (!std::strcmp(a, "-s") || !std::strcmp(a, "--sample") || !std::strcmp(a, "-t") ||
                   !std::strcmp(a, "--time")) {
            // Only "-t" and "--time" have 't' at index 1 or 2: "-s" ends at index 2, and
            // "--sample" has 's' there.
            const bool seconds = a[1] == 't' || a[2] == 't';
            // The entry is filled before its value is checked, but the count grows only on
            // success, so a refused entry is never used.
            Position &p = options.positions[options.positionCount];
            p.seconds = seconds;
            if (i + 1 >= argc || (seconds ? !ParseSeconds(argv[i + 1], &p.time)
                                          : !ParseSample(argv[i + 1], &p.sample))) {
                ErrLine("%s needs %s", a,
                        seconds ? "a number of seconds from 0 to 1000000000"
                                : "a whole number of samples below 18446744073709551616");
                status = 2;
            } else {
                options.positionCount += 1;
                i += 1;
            }
        } else {
            const ShownName shown(a);
            ErrLine("unknown option '%s' (try --help; a file whose name begins with '-' is "
                    "written ./%s, or after --)", shown.Text(), shown.Text());
            status = 2;
        }
    }
    if (status < 0 && fileCount == 0) {
        ErrLine("no MP3 file given (try --help)");
        status = 2;
    }
    // All options are read before any file is described, so each option applies to every file
    // wherever it appears. A failing file does not stop the files after it.
    if (status < 0) {
        status = 0;
        for (int i = 0; i < fileCount; ++i) {
            if (DescribeFile(files[i], options) != 0) status = 1;
        }
    }
    std::free(options.positions);
    std::free(files);
    // What could not be written to standard output was reported on standard error: the run
    // did not do what was asked.
    OutFlush();
    if (OutputErrors() != 0 && status == 0) status = 1;
    SetConsoleProgramName(callerName);
    return status;
}
