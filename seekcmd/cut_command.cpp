// lumoseek cut: decodes an exact clip through the reader and writes it as a WAV file at the
// MP3 file's rate and channels, to a file or to standard output. It speaks through the console
// module, as the rest of lumoseek does.
#include "seekcmd/cut_command.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/console_output.h"
#include "console/shown_name.h"
#include "reader/include/lumoseek_reader.h"
#include "seekcmd/wav_header.h"

namespace {

// The text --help prints through the console module's standard output, after which the command
// exits 0 without opening any file.
const char kCutUsage[] =
    "usage: lumoseek cut file.mp3 [-t TIME | -s SAMPLE] [-d TIME | -n SAMPLES] [-f] -o OUT.wav\n"
    "Writes the samples of a span of an MP3 file as a WAV file, exactly as a decode of the whole\n"
    "file has them.\n"
    "\n"
    "  -t, --time TIME       start at TIME: seconds (185.5) or m:ss.frac (3:05.5), h:mm:ss.frac\n"
    "  -s, --sample N        start at gapless sample N (default 0)\n"
    "  -d, --duration TIME   this long (default: to the end)\n"
    "  -n, --samples N       this many samples per channel\n"
    "  -f, --float           32-bit float samples (default 16-bit)\n"
    "  -o, --output OUT      the WAV file to write; - for standard output\n"
    "  -h, --help            show this text and exit\n"
    "\n"
    "Exit status: 0 when the clip was written, 1 when it could not be, 2 for a usage error.\n";

// Samples per channel decoded and written at a time.
constexpr uint64_t kChunkFrames = 65536;

// startIsTime and lengthIsTime say which field of each pair holds the value, and haveStart and
// haveLength only refuse a second start or length. Without -s or -t the start is sample 0.
// lengthSamples starts at UINT64_MAX so that, without -d or -n, Cut clamps the clip to the end of
// the stream.
struct CutOptions {
    const char *input = nullptr;
    const char *output = nullptr;
    bool startIsTime = false;
    double startSeconds = 0;
    uint64_t startSample = 0;
    bool haveStart = false;
    bool lengthIsTime = false;
    double lengthSeconds = 0;
    uint64_t lengthSamples = UINT64_MAX;
    bool haveLength = false;
    bool isFloat = false;
};

// The digit test comes first because strtoull would otherwise take an empty string, leading spaces
// or a sign. errno catches a value past UINT64_MAX, and the end test refuses trailing text such as
// "12x".
bool ParseWhole(const char *text, uint64_t *value) {
    if (*text < '0' || *text > '9') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno != 0) return false;
    *value = v;
    return true;
}

// Seconds, or [h:]m:ss with decimals on the seconds; fields after the first below 60.
bool ParseTime(const char *text, double *seconds) {
    double total = 0;
    int fields = 0;
    const char *p = text;
    // Each whole field ends at a colon, and there are at most two, so h:m:s is the longest form.
    // Only the first field may be 60 or more: "90:00" is 5400 seconds, while "1:60:00" is refused.
    for (;;) {
        const char *colon = std::strchr(p, ':');
        if (!colon) break;
        uint64_t whole = 0;
        const std::string field(p, (size_t)(colon - p));
        if (++fields > 2 || !ParseWhole(field.c_str(), &whole) || (fields > 1 && whole >= 60)) {
            return false;
        }
        // For "1:02:03.5" the total becomes 1, then 62, and the last field makes 62 * 60 + 3.5 =
        // 3723.5 seconds.
        total = total * 60 + (double)whole;
        p = colon + 1;
    }
    // The last field must start with a digit, so "3:" and "-5" are refused. After a colon it may
    // carry decimals but must stay below 60.
    if (*p < '0' || *p > '9') return false;
    char *end = nullptr;
    const double last = std::strtod(p, &end);
    if (*end != '\0' || !std::isfinite(last) || (fields > 0 && last >= 60)) return false;
    total = total * 60 + last;
    // Written negated so that a NaN is refused as well; 1e9 seconds is the ceiling.
    if (!(total <= 1e9)) return false;
    *seconds = total;
    return true;
}

// 2, after a message, for a usage error; 0 when the options are complete.
int ParseCutOptions(int argc, char **argv, CutOptions *options) {
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (optionsEnd || a[0] != '-' || a[1] == '\0') {
            if (options->input) {
                const ShownName first(options->input), second(a);
                ErrLine("one MP3 file at a time ('%s' and '%s')", first.Text(), second.Text());
                return 2;
            }
            options->input = a;
            continue;
        }
        if (!std::strcmp(a, "--")) {
            optionsEnd = true;
            continue;
        }
        auto is = [a](const char *shortName, const char *longName) {
            return !std::strcmp(a, shortName) || !std::strcmp(a, longName);
        };
        if (is("-f", "--float")) {
            options->isFloat = true;
            continue;
        }
        // -f is the only option without a value; a name not in this list is unknown.
        const bool takesValue = is("-t", "--time") || is("-s", "--sample") ||
                                is("-d", "--duration") || is("-n", "--samples") ||
                                is("-o", "--output");
        if (!takesValue) {
            const ShownName shown(a);
            ErrLine("unknown option '%s' (try --help)", shown.Text());
            return 2;
        }
        if (i + 1 >= argc) {
            ErrLine("'%s' needs a value", a);
            return 2;
        }
        const char *value = argv[++i];
        bool ok = true;
        if (is("-o", "--output")) {
            options->output = value;
        } else if (is("-t", "--time") || is("-s", "--sample")) {
            if (options->haveStart) {
                ErrLine("one start (-t or -s)");
                return 2;
            }
            options->haveStart = true;
            options->startIsTime = is("-t", "--time");
            ok = options->startIsTime ? ParseTime(value, &options->startSeconds)
                                      : ParseWhole(value, &options->startSample);
        } else {
            if (options->haveLength) {
                ErrLine("one length (-d or -n)");
                return 2;
            }
            options->haveLength = true;
            options->lengthIsTime = is("-d", "--duration");
            ok = options->lengthIsTime ? ParseTime(value, &options->lengthSeconds)
                                       : ParseWhole(value, &options->lengthSamples);
        }
        if (!ok) {
            const ShownName shown(value);
            ErrLine("'%s' is not a valid value for %s", shown.Text(), a);
            return 2;
        }
    }
    if (!options->input || !options->output) {
        ErrLine("%s", !options->input ? "no MP3 file given (try --help)"
                                      : "no output given (-o OUT.wav, - for standard output)");
        return 2;
    }
    return 0;
}

// Little-endian sample bytes, as WAV stores them, in place.
void ToLittleEndian(uint8_t *bytes, size_t samples, size_t sampleSize) {
    // The first byte of the 16-bit value 1 is 1 only on a little-endian host, where samples are
    // already in WAV order and nothing is done. On other hosts each sample's bytes are reversed,
    // so a 2-byte sample 0x12 0x34 becomes 0x34 0x12.
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    if (first == 1) return;
    for (size_t i = 0; i < samples; ++i, bytes += sampleSize) {
        for (size_t a = 0, b = sampleSize - 1; a < b; ++a, --b) {
            const uint8_t t = bytes[a];
            bytes[a] = bytes[b];
            bytes[b] = t;
        }
    }
}

// Where the clip goes: a file, or standard output through the console module (which reports
// a failed write there itself).
struct ClipSink {
    FILE *file = nullptr;  // null: standard output

    // For standard output the console module's error count is the test, so an earlier failed write
    // there also makes this false.
    bool Write(const void *bytes, size_t count) {
        if (!file) {
            OutWrite(static_cast<const char *>(bytes), count);
            return OutputErrors() == 0;
        }
        return fwrite(bytes, 1, count, file) == count;
    }
    bool Finish() {
        if (!file) {
            OutFlush();
            return OutputErrors() == 0;
        }
        // The file is closed even when the flush failed, and either failure makes Finish false.
        const bool flushed = fflush(file) == 0 && !ferror(file);
        return fclose(file) == 0 && flushed;
    }
};

// Writes the clip. 0; 1 after a message; -1 when a write failed.
int WriteClip(lumoseek_reader *reader, const lumoseek_info &info, uint64_t first,
              uint64_t frames, const CutOptions &options, ClipSink *sink) {
    // The header carries the clip's final length, so frames must already be clamped to the stream.
    // MakeWavHeader gives 0 when the data would not fit a WAV file.
    const int format = options.isFloat ? LUMOSEEK_FLOAT32 : LUMOSEEK_INT16;
    const size_t sampleSize = lumoseek_sample_size(format);
    uint8_t header[kWavHeaderMax];
    const size_t headerSize =
        MakeWavHeader(header, options.isFloat, info.sample_rate, info.channels, frames);
    if (headerSize == 0) {
        ErrLine("the clip is too long for a WAV file (4 GiB)");
        return 1;
    }
    if (!sink->Write(header, headerSize)) return -1;
    // One buffer reused for every chunk: 65536 samples per channel times channels times sample
    // size, e.g. 65536 * 2 * 2 = 262144 bytes for 16-bit stereo.
    std::vector<uint8_t> chunk((size_t)(kChunkFrames * info.channels * sampleSize));
    uint64_t done = 0;
    while (done < frames) {
        // The last chunk is what remains: a clip of 100000 samples is read as 65536 and then
        // 34464.
        const uint64_t want = frames - done < kChunkFrames ? frames - done : kChunkFrames;
        uint64_t got = 0;
        const int status =
            lumoseek_reader_read(reader, first + done, want, format, chunk.data(), &got);
        // A short read with an OK status is reported as a decode error. The sample named is the
        // first one the reader did not deliver.
        if (status != LUMOSEEK_OK || got != want) {
            const ShownName shown(options.input);
            ErrLine("%s: sample %llu: %s", shown.Text(), (unsigned long long)(first + done + got),
                    lumoseek_reader_status_text(status != LUMOSEEK_OK ? status
                                                                      : LUMOSEEK_ERR_DECODE));
            return 1;
        }
        const size_t bytes = (size_t)(got * info.channels * sampleSize);
        ToLittleEndian(chunk.data(), (size_t)(got * info.channels), sampleSize);
        if (!sink->Write(chunk.data(), bytes)) return -1;
        done += got;
    }
    return 0;
}

// 0 when the clip was written, 1 when it could not be, 2 for a usage error.
int Cut(int argc, char **argv) {
    // Help is looked for before parsing, so -h or --help anywhere before "--" wins over a usage
    // error in the other arguments.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--"); ++i) {
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            OutPrint("%s", kCutUsage);
            return 0;
        }
    }
    CutOptions options;
    const int usage = ParseCutOptions(argc, argv, &options);
    if (usage != 0) return usage;

    const ShownName input(options.input);
    lumoseek_reader *reader = nullptr;
    const int opened = lumoseek_reader_open(options.input, &reader);
    if (opened != LUMOSEEK_OK) {
        ErrLine("%s: %s", input.Text(), lumoseek_reader_status_text(opened));
        return 1;
    }
    lumoseek_info info;
    lumoseek_reader_info(reader, &info);
    // A start at or past the length, which includes any start in an empty stream, fails before any
    // output file is created.
    const uint64_t first = options.startIsTime
                               ? lumoseek_reader_sample_at(reader, options.startSeconds)
                               : options.startSample;
    if (first >= info.length) {
        ErrLine("%s: sample %llu: %s (the stream has %llu samples)", input.Text(),
                (unsigned long long)first, lumoseek_reader_status_text(LUMOSEEK_ERR_RANGE),
                (unsigned long long)info.length);
        lumoseek_reader_close(reader);
        return 1;
    }
    // A -d duration becomes a sample count by the same conversion as a start time.
    uint64_t frames = options.lengthIsTime
                          ? lumoseek_reader_sample_at(reader, options.lengthSeconds)
                          : options.lengthSamples;
    // A clip that reaches past the end ends with the stream.
    if (frames > info.length - first) frames = info.length - first;

    // Only the exact name "-" means standard output.
    const bool toStdout = !std::strcmp(options.output, "-");
    const ShownName output(options.output);
    ClipSink sink;
    if (!toStdout) {
        sink.file = fopen(options.output, "wb");
        if (!sink.file) {
            ErrLine("%s: cannot create the file: %s", output.Text(), std::strerror(errno));
            lumoseek_reader_close(reader);
            return 1;
        }
    }
    int result = WriteClip(reader, info, first, frames, options, &sink);
    // Finish runs even after a failed clip so the file is closed before it is removed. A failing
    // Finish turns only a success into a write error.
    if (!sink.Finish() && result == 0) result = -1;
    lumoseek_reader_close(reader);
    // Standard output's failure has been reported by the console module.
    if (result < 0 && !toStdout) ErrLine("%s: write error", output.Text());
    if (result != 0) {
        // A file that did not get the whole clip is no clip.
        if (!toStdout) std::remove(options.output);
        return 1;
    }
    return 0;
}

}  // namespace

int RunCutCommand(int argc, char **argv) {
    // The console program name is set for this command's messages and restored afterwards. A
    // failed write to standard output anywhere in the command makes the status 1.
    const char *callerName = SetConsoleProgramName("lumoseek cut");
    int status = Cut(argc, argv);
    OutFlush();
    if (OutputErrors() != 0) status = 1;
    SetConsoleProgramName(callerName);
    return status;
}
