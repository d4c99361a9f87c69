// lumoseek: what the seek library knows about MP3 files, and its seek plans, for people and
// scripts. Only the library's C interface is used, as a player would use it.
#include "seekcmd/seek_command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "seek/include/lumoseek.h"

namespace {

const char kUsage[] =
    "usage: lumoseek [options] file.mp3 [...]\n"
    "Shows what the index of each MP3 file says and where a player starts decoding to seek.\n"
    "\n"
    "  -s, --sample N    plan for gapless sample N (0 is the first sample); repeatable\n"
    "  -t, --time SEC    plan for a position in seconds (decimals allowed); repeatable\n"
    "  -j, --json        one JSON object per file on one line\n"
    "  -h, --help        show this text and exit\n"
    "\n"
    "Exit status: 0 when every file was described and every plan made, 1 when some file or\n"
    "position failed (reasons on standard error), 2 for a usage error.\n";

struct Position {
    bool seconds;
    uint64_t sample;
    double time;
};

struct Options {
    bool json = false;
    Position *positions = nullptr;
    int positionCount = 0;
};

// A whole non-negative decimal number; false for anything else.
bool ParseSample(const char *text, uint64_t *value) {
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
    if (*end != '\0' || errno != 0 || !(v >= 0) || v > 1e9) return false;
    *value = v;
    return true;
}

const char *VersionName(uint32_t version) {
    return version == 10 ? "MPEG-1" : (version == 20 ? "MPEG-2" : "MPEG-2.5");
}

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

void JsonString(FILE *out, const char *text) {
    fputc('"', out);
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
        if (*p == '"' || *p == '\\') {
            fprintf(out, "\\%c", *p);
        } else if (*p < 0x20) {
            fprintf(out, "\\u%04x", *p);
        } else {
            fputc(*p, out);
        }
    }
    fputc('"', out);
}

// How the library found the frames: the "index" field of the JSON line, and the text line.
const char *FramesFromName(const lumoseek_info &info) {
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
int DescribeFile(const char *path, const Options &options, FILE *out, FILE *err) {
    lumoseek_stream *stream = nullptr;
    const int opened = lumoseek_open(path, &stream);
    if (opened != LUMOSEEK_OK) {
        fprintf(err, "lumoseek: %s: %s\n", path, lumoseek_status_text(opened));
        if (options.json) {
            fputs("{\"file\":", out);
            JsonString(out, path);
            fprintf(out, ",\"error\":\"%s\",\"message\":\"%s\"}\n", StatusName(opened),
                    lumoseek_status_text(opened));
        }
        return 1;
    }
    lumoseek_info info;
    lumoseek_get_info(stream, &info);
    const bool cut = info.end_padding_applied != info.end_padding;
    if (options.json) {
        fputs("{\"file\":", out);
        JsonString(out, path);
        fprintf(out,
                ",\"index\":\"%s\",\"up_to_date\":true,\"version\":\"%s\",\"layer\":%u,"
                "\"sample_rate\":%u,\"channels\":%u,\"samples_per_frame\":%u,\"frames\":%u,"
                "\"tag_frames\":%u,\"start_delay\":%d,\"end_padding\":%d,"
                "\"end_padding_applied\":%d,\"length\":%llu,\"seconds\":%.6f,\"plans\":[",
                FramesFromName(info), VersionName(info.mpeg_version), info.layer,
                info.sample_rate, info.channels, info.samples_per_frame, info.frame_count,
                info.tag_frames, info.start_delay, info.end_padding, info.end_padding_applied,
                (unsigned long long)info.length, Seconds(info.length, info.sample_rate));
    } else {
        fprintf(out, "%s\n", path);
        fprintf(out, "  index: %s\n", FramesFromText(info));
        fprintf(out, "  stream: %s Layer %s, %u Hz, %u channel%s, %u samples per frame\n",
                VersionName(info.mpeg_version), info.layer == 2 ? "II" : "III", info.sample_rate,
                info.channels, info.channels == 1 ? "" : "s", info.samples_per_frame);
        fprintf(out, "  frames: %u", info.frame_count);
        if (info.tag_frames) fprintf(out, " (the tag counts %u)", info.tag_frames);
        fprintf(out, ", start delay %d, end padding %d%s\n", info.start_delay, info.end_padding,
                cut ? " (not applied: the stream is cut short)" : "");
        fprintf(out, "  length: %llu samples (%.3f s)\n", (unsigned long long)info.length,
                Seconds(info.length, info.sample_rate));
    }

    int failed = 0;
    for (int i = 0; i < options.positionCount; ++i) {
        const Position &position = options.positions[i];
        const uint64_t sample = SampleOf(position, info);
        lumoseek_plan plan;
        const int status = lumoseek_plan_at(stream, sample, &plan);
        if (status != LUMOSEEK_OK) {
            failed = 1;
            fprintf(err, "lumoseek: %s: sample %llu: %s\n", path, (unsigned long long)sample,
                    lumoseek_status_text(status));
        }
        if (options.json) {
            fprintf(out, "%s{\"sample\":%llu,\"seconds\":%.6f", i ? "," : "",
                    (unsigned long long)sample, Seconds(sample, info.sample_rate));
            if (status == LUMOSEEK_OK) {
                fprintf(out,
                        ",\"byte_offset\":%llu,\"start_frame\":%u,\"target_frame\":%u,"
                        "\"discard\":%llu,\"end\":%llu}",
                        (unsigned long long)plan.byte_offset, plan.start_frame,
                        plan.target_frame, (unsigned long long)plan.discard,
                        (unsigned long long)plan.end);
            } else {
                fprintf(out, ",\"error\":\"%s\"}", StatusName(status));
            }
        } else if (status == LUMOSEEK_OK) {
            fprintf(out,
                    "  sample %llu (%.3f s): decode from byte %llu (frame %u, the sample is in "
                    "frame %u), drop %llu samples, stream ends after %llu\n",
                    (unsigned long long)sample, Seconds(sample, info.sample_rate),
                    (unsigned long long)plan.byte_offset, plan.start_frame, plan.target_frame,
                    (unsigned long long)plan.discard, (unsigned long long)plan.end);
        }
    }
    if (options.json) fputs("]}\n", out);
    lumoseek_close(stream);
    return failed;
}

}  // namespace

int RunSeekCommand(int argc, char **argv, FILE *out, FILE *err) {
    Options options;
    // At most one position per argument.
    options.positions = static_cast<Position *>(std::calloc((size_t)argc + 1, sizeof(Position)));
    const char **files = static_cast<const char **>(std::calloc((size_t)argc + 1, sizeof(char *)));
    int fileCount = 0;
    int status = -1;
    bool optionsEnd = false;
    for (int i = 1; i < argc && status < 0; ++i) {
        const char *a = argv[i];
        if (optionsEnd || a[0] != '-' || a[1] == '\0') {
            files[fileCount++] = a;
        } else if (!std::strcmp(a, "--")) {
            optionsEnd = true;
        } else if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            fputs(kUsage, out);
            status = 0;
        } else if (!std::strcmp(a, "-j") || !std::strcmp(a, "--json")) {
            options.json = true;
        } else if (!std::strcmp(a, "-s") || !std::strcmp(a, "--sample") || !std::strcmp(a, "-t") ||
                   !std::strcmp(a, "--time")) {
            const bool seconds = a[1] == 't' || a[2] == 't';
            Position &p = options.positions[options.positionCount];
            p.seconds = seconds;
            if (i + 1 >= argc || (seconds ? !ParseSeconds(argv[i + 1], &p.time)
                                          : !ParseSample(argv[i + 1], &p.sample))) {
                fprintf(err, "lumoseek: %s needs %s\n", a,
                        seconds ? "a number of seconds" : "a whole number of samples");
                status = 2;
            } else {
                options.positionCount += 1;
                i += 1;
            }
        } else {
            fprintf(err, "lumoseek: unknown option '%s' (try --help)\n", a);
            status = 2;
        }
    }
    if (status < 0 && fileCount == 0) {
        fputs("lumoseek: no MP3 file given (try --help)\n", err);
        status = 2;
    }
    if (status < 0) {
        status = 0;
        for (int i = 0; i < fileCount; ++i) {
            if (DescribeFile(files[i], options, out, err) != 0) status = 1;
        }
    }
    std::free(options.positions);
    std::free(files);
    return status;
}
