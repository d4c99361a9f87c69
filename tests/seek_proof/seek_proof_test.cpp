// Proof that the seek plans are sample-exact: for encodings made here with lame and twolame,
// decoding with libmpg123 from a plan's byte offset and dropping what the plan says gives the
// samples that a decode of the whole file gives at the same gapless position. libmpg123 is the
// reference decoder of this test only; the library does not use a decoder.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fileio/file_reader.h"
#include "mp3index/frame_header.h"
#include "mp3index/run_flags.h"
#include "mp3index/seek_index.h"
#include "reader/clip_reader.h"
#include "seek/include/lumoseek.h"
#include "seek/seek_plan.h"
#include "seek/stream_handle.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// How close the output after a seek must come to the whole decode, in 16-bit steps. libmpg123's
// output for Layer III mono and for MPEG-2/2.5 depends on where decoding began by rounding
// (its synthesis window advances by a phase that only returns every few frames).
enum Exactness { kBitExact = 0, kWithinOneStep = 1 };

struct Encoding {
    const char *name;
    const char *source;   // stereo, mono, or long (eight minutes of stereo)
    const char *command;  // sh, with $IN and $OUT
    bool forceIndex;      // -forceforcbr: a constant-bitrate file gets an index file too
    Exactness exactness;
    bool expectIndexFile;
    double keepFraction;  // < 1: the file is cut short to this share of its bytes
    // Changes the MP3 file after encoding (before it is indexed), or its index file after.
    void (*changeMp3)(const std::string &mp3) = nullptr;
    void (*damageIndex)(const std::string &index) = nullptr;
};

std::vector<uint8_t> ReadWhole(const std::string &path);
void WriteWhole(const std::string &path, const std::vector<uint8_t> &bytes);

// Offsets of the frames of a plain MP3 file (no tag in front of it), frame after frame.
std::vector<size_t> WalkFrames(const std::vector<uint8_t> &bytes) {
    std::vector<size_t> offsets;
    FrameHeader header;
    for (size_t at = 0; at + 4 <= bytes.size();) {
        const uint32_t word = (uint32_t)bytes[at] << 24 | (uint32_t)bytes[at + 1] << 16 |
                              (uint32_t)bytes[at + 2] << 8 | bytes[at + 3];
        if (!DecodeFrameHeader(&header, word)) break;
        offsets.push_back(at);
        at += (size_t)header.bodyLength + 4;
    }
    return offsets;
}

// Junk between frames, as damaged downloads and some stream recorders leave it: 333 bytes after
// frames 20 and 40, 700 after frames 60, 62 and 80. A decoder that starts on one of those frames
// drops it.
void InsertJunk(const std::string &mp3) {
    const std::vector<uint8_t> bytes = ReadWhole(mp3);
    const std::vector<size_t> frames = WalkFrames(bytes);
    const struct {
        size_t after, length;
    } junk[] = {{80, 700}, {62, 700}, {60, 700}, {40, 333}, {20, 333}};  // from the back
    std::vector<uint8_t> changed = bytes;
    for (const auto &j : junk) {
        if (j.after + 1 >= frames.size()) continue;
        changed.insert(changed.begin() + (std::ptrdiff_t)frames[j.after + 1], j.length, 0x41);
    }
    WriteWhole(mp3, changed);
}

// An index table damaged in two places: two entries swapped in the middle, and one a quarter in
// moved into the frame before it. Plans across them must fail; all others must decode exactly.
void SwapTableEntries(const std::string &index) {
    std::vector<uint8_t> bytes = ReadWhole(index);
    const size_t count = (bytes.size() - 24) / 4;
    const size_t middle = 16 + 4 * (count / 2);
    for (size_t i = 0; i < 4; ++i) std::swap(bytes[middle + i], bytes[middle + 4 + i]);
    uint32_t entry;
    std::memcpy(&entry, &bytes[16 + 4 * (count / 4)], 4);
    entry -= 40;
    std::memcpy(&bytes[16 + 4 * (count / 4)], &entry, 4);
    WriteWhole(index, bytes);
}

// Three seconds each; the set covers what the scan and the plan tell apart.
const Encoding kEncodings[] = {
    {"cbr128_44k", "stereo", "lame --quiet -b 128 $IN $OUT", true, kBitExact, true, 1},
    {"cbr128_48k_index", "stereo", "lame --quiet -b 128 --resample 48 $IN $OUT", true, kBitExact,
     true, 1},
    {"cbr128_48k_noindex", "stereo", "lame --quiet -b 128 --resample 48 $IN $OUT", false,
     kBitExact, false, 1},
    {"cbr32_32k", "stereo", "lame --quiet -b 32 --resample 32 $IN $OUT", false, kBitExact, true,
     1},
    {"vbr_v0", "stereo", "lame --quiet -V 0 $IN $OUT", false, kBitExact, true, 1},
    {"vbr_v5", "stereo", "lame --quiet -V 5 $IN $OUT", false, kBitExact, true, 1},
    {"vbr_v9_mpeg2", "stereo", "lame --quiet -V 9 $IN $OUT", false, kWithinOneStep, true, 1},
    {"abr96", "stereo", "lame --quiet --abr 96 $IN $OUT", false, kBitExact, true, 1},
    {"nores", "stereo", "lame --quiet -V 4 --nores $IN $OUT", false, kBitExact, true, 1},
    {"notag", "stereo", "lame --quiet -t -V 4 $IN $OUT", false, kBitExact, true, 1},
    {"id3v2", "stereo", "lame --quiet -V 4 --id3v2-only --tt proof --ta proof $IN $OUT", false,
     kBitExact, true, 1},
    // With a CRC, libmpg123's output at a few positions (2 of 350 here) moves by one step with
    // the frame decoding starts on, whatever the pre-roll beyond the plan's.
    {"crc_vbr", "stereo", "lame --quiet -p -V 4 $IN $OUT", false, kWithinOneStep, true, 1},
    {"crc_cbr", "stereo", "lame --quiet -p -b 64 --resample 32 $IN $OUT", false, kBitExact,
     false, 1},
    {"truncated_vbr", "stereo", "lame --quiet -V 3 $IN $OUT", false, kBitExact, true, 0.7},
    {"truncated_cbr", "stereo", "lame --quiet -b 96 --resample 48 $IN $OUT", false, kBitExact,
     true, 0.7},
    {"mono_v5", "mono", "lame --quiet -m m -V 5 $IN $OUT", false, kWithinOneStep, true, 1},
    {"mono_cbr", "mono", "lame --quiet -m m -b 48 --resample 48 $IN $OUT", true, kWithinOneStep,
     true, 1},
    {"mpeg2_cbr", "stereo", "lame --quiet -b 32 --resample 22.05 $IN $OUT", false,
     kWithinOneStep, true, 1},
    {"mpeg2_vbr", "stereo", "lame --quiet -V 6 --resample 22.05 $IN $OUT", false, kWithinOneStep,
     true, 1},
    {"mpeg25_cbr", "mono", "lame --quiet -b 8 --resample 8 $IN $OUT", false, kWithinOneStep,
     true, 1},
    {"mpeg25_vbr", "stereo", "lame --quiet -V 6 --resample 8 $IN $OUT", false, kWithinOneStep,
     true, 1},
    {"layer2_stereo", "stereo", "twolame --quiet -b 192 -m s $IN $OUT", false, kBitExact, true,
     1},
    {"layer2_mono", "mono", "twolame --quiet -b 96 -m m $IN $OUT", false, kBitExact, true, 1},
    // Two files joined: the second one's Info/Xing tag frame stands in the middle of the stream.
    {"joined_cbr_vbr", "stereo",
     "lame --quiet -b 128 $IN $OUT.a && lame --quiet -V 2 $IN $OUT.b && cat $OUT.a $OUT.b > $OUT",
     false, kBitExact, true, 1},
    {"junk_between_frames", "stereo", "lame --quiet -V 4 $IN $OUT", false, kBitExact, true, 1,
     InsertJunk},
    // Short 44.1 kHz constant-bitrate files: the tool needs no index file for them, but their
    // padded frames are not where the arithmetic puts them, so the library scans them.
    {"cbr128_44k_noindex", "stereo", "lame --quiet -b 128 $IN $OUT", false, kBitExact, false, 1},
    {"crc_cbr160_44k_noindex", "stereo", "lame --quiet -p -b 160 $IN $OUT", false, kBitExact,
     false, 1},
    {"mono_cbr96_44k_noindex", "mono", "lame --quiet -m m -b 96 $IN $OUT", false, kWithinOneStep,
     false, 1},
    // Eight minutes without a bit reservoir (every frame's main data is its own), over 16 MiB:
    // more than a plan may read, so a plan that widens back for nothing fails here.
    {"nores_long", "long", "lame --quiet -b 320 --nores $IN $OUT", false, kBitExact, true, 1},
    {"damaged_table", "stereo", "lame --quiet -V 4 $IN $OUT", false, kBitExact, true, 1, nullptr,
     SwapTableEntries},
};

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

bool RunShell(const std::string &command) { return std::system(command.c_str()) == 0; }

// Music-like sources: tones with a changing level and some noise, so that frames vary in size
// and the encoders use their bit reservoir.
class Sources {
public:
    Sources() {
        const std::string stereo = dir_.File("stereo.wav"), mono = dir_.File("mono.wav");
        const std::string longer = dir_.File("long.wav");
        ok_ = RunShell("sox -R -q -n -r 44100 -c 2 -b 16 " + Quoted(stereo) +
                  " synth 3 sine 220-880 sine 330 pinknoise tremolo 3 60 vol 0.6") &&
              RunShell("sox -R -q -n -r 44100 -c 2 -b 16 " + Quoted(longer) +
                  " synth 480 sine 220-880 sine 330 pinknoise tremolo 3 60 vol 0.6") &&
              RunShell("sox -R -q -n -r 44100 -c 1 -b 16 " + Quoted(mono) +
                  " synth 3 sine 300-1200 pinknoise mix tremolo 2 50 vol 0.6");
    }
    bool Ok() const { return ok_; }
    std::string Wav(const char *which) const { return dir_.File(std::string(which) + ".wav"); }
    const ScratchDir &Dir() const { return dir_; }

private:
    ScratchDir dir_;
    bool ok_ = false;
};

Sources &SharedSources() {
    static Sources sources;
    return sources;
}

// Writes the index file as the tool does for the file (AcquireIndex with an index file).
void IndexWithTool(const std::string &mp3, bool forceIndex) {
    ForceCbrIndex = forceIndex;
    FileReader reader(mp3.c_str(), ReadMode::Sync, 32768, 1, kNoMemoryHold);
    ReleaseIndex(AcquireIndex(mp3.c_str(), &reader, true));
    ForceCbrIndex = false;
}

mpg123_handle *NewDecoder(bool tagFrameAsAudio) {
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    if (tagFrameAsAudio) {
        // The whole decode numbers samples as the index does: from the tag frame on, untrimmed.
        mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME, 0.0);
    }
    mpg123_format_none(mh);
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
        mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    return mh;
}

std::vector<uint8_t> ReadWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteWhole(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

// Feeds `bytes` from `offset` on and collects up to `wanted` samples per channel (all when 0).
std::vector<int16_t> Decode(mpg123_handle *mh, const std::vector<uint8_t> &bytes, size_t offset,
                            size_t wanted, int channels) {
    std::vector<int16_t> out;
    mpg123_open_feed(mh);
    size_t fed = offset;
    unsigned char buffer[16384];
    for (;;) {
        if (wanted && out.size() >= wanted * channels) break;
        size_t done = 0;
        const int rc = mpg123_read(mh, buffer, sizeof buffer, &done);
        const int16_t *samples = reinterpret_cast<const int16_t *>(buffer);
        out.insert(out.end(), samples, samples + done / 2);
        if (rc == MPG123_NEED_MORE) {
            if (fed >= bytes.size()) break;
            const size_t chunk = std::min<size_t>(8192, bytes.size() - fed);
            mpg123_feed(mh, bytes.data() + fed, chunk);
            fed += chunk;
        } else if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
            break;
        }
    }
    mpg123_close(mh);
    return out;
}

struct Proof {
    std::string mp3;
    std::vector<uint8_t> bytes;
    lumoseek_stream *stream = nullptr;
    lumoseek_info info{};
    std::vector<int16_t> whole;  // the whole decode, tag frame included, untrimmed
    bool damagedIndex = false;   // spans across the damage may be refused, never wrong
};

// Positions: first and last sample, samples on and next to frame boundaries, and random ones.
std::vector<uint64_t> Positions(const lumoseek_info &info, uint32_t seed) {
    std::vector<uint64_t> positions = {0, info.length - 1};
    const int64_t spf = info.samples_per_frame;
    // Every seventh frame; in a long file about 300 frames spread over all of it.
    const int64_t stride = std::max<int64_t>(7, info.frame_count / 300 | 1);
    for (int64_t frame = 1; frame < (int64_t)info.frame_count; frame += stride) {
        for (int64_t delta : {-1, 0, 1}) {
            const int64_t sample = frame * spf + delta - info.start_delay;
            if (sample >= 0 && (uint64_t)sample < info.length) positions.push_back(sample);
        }
    }
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint64_t> any(0, info.length - 1);
    for (int i = 0; i < 300; ++i) positions.push_back(any(random));
    return positions;
}

// Decodes from the plan at `sample` and counts the samples that differ from the whole decode by
// more than `tolerance` in the next frame's worth of output (or up to the end).
// -1 when there is no plan.
int Mismatches(const Proof &proof, uint64_t sample, int32_t extraFrames, int tolerance) {
    lumoseek_plan plan;
    if (MakeSeekPlan(proof.stream->stream, sample, extraFrames, &plan) != LUMOSEEK_OK) return -1;
    const int channels = (int)proof.info.channels;
    const uint64_t compare = std::min<uint64_t>(proof.info.samples_per_frame * 2,
                                                plan.end - plan.discard);
    mpg123_handle *mh = NewDecoder(false);
    const std::vector<int16_t> got =
        Decode(mh, proof.bytes, plan.byte_offset, plan.discard + compare, channels);
    mpg123_delete(mh);
    const uint64_t raw = (uint64_t)proof.info.start_delay + sample;
    int bad = 0;
    for (uint64_t i = 0; i < compare * channels; ++i) {
        const size_t mine = plan.discard * channels + i;
        const size_t theirs = raw * channels + i;
        if (mine >= got.size() || theirs >= proof.whole.size()) return (int)(compare * channels);
        if (std::abs(got[mine] - proof.whole[theirs]) > tolerance) ++bad;
    }
    return bad;
}

class SeekProof : public testing::TestWithParam<Encoding> {
protected:
    void SetUp() override {
        const Encoding &e = GetParam();
        ASSERT_TRUE(SharedSources().Ok()) << "sox could not make the sources";
        proof_.mp3 = SharedSources().Dir().File(std::string(e.name) + ".mp3");
        // Each encoding is made once and copied for every test that uses it.
        const std::string encoded = proof_.mp3 + ".encoded";
        if (!fs::exists(encoded)) {
            std::string command = e.command;
            for (size_t at; (at = command.find("$IN")) != std::string::npos;) {
                command.replace(at, 3, Quoted(SharedSources().Wav(e.source)));
            }
            for (size_t at; (at = command.find("$OUT")) != std::string::npos;) {
                command.replace(at, 4, encoded);  // the scratch path needs no quotes
            }
            ASSERT_TRUE(RunShell(command)) << command;
        }
        fs::remove(proof_.mp3 + ".lumoindex");
        fs::copy_file(encoded, proof_.mp3, fs::copy_options::overwrite_existing);
        if (e.keepFraction < 1) {
            fs::resize_file(proof_.mp3, (uintmax_t)(fs::file_size(proof_.mp3) * e.keepFraction));
        }
        if (e.changeMp3) e.changeMp3(proof_.mp3);
        IndexWithTool(proof_.mp3, e.forceIndex);
        if (e.damageIndex) e.damageIndex(proof_.mp3 + ".lumoindex");
        proof_.damagedIndex = e.damageIndex != nullptr;
        ASSERT_EQ(lumoseek_open(proof_.mp3.c_str(), &proof_.stream), LUMOSEEK_OK);
        ASSERT_EQ(lumoseek_get_info(proof_.stream, &proof_.info), LUMOSEEK_OK);
        EXPECT_EQ(proof_.info.has_index_file, e.expectIndexFile ? 1 : 0);
        proof_.bytes = ReadWhole(proof_.mp3);
        mpg123_handle *mh = NewDecoder(true);
        proof_.whole = Decode(mh, proof_.bytes, 0, 0, (int)proof_.info.channels);
        mpg123_delete(mh);
        // Every listed frame decodes to one frame of samples, the tag frame included: the
        // whole decode and the index number samples alike.
        ASSERT_EQ(proof_.whole.size(), (size_t)proof_.info.frame_count *
                                           proof_.info.samples_per_frame * proof_.info.channels);
    }
    void TearDown() override { lumoseek_close(proof_.stream); }

    Proof proof_;
};

// Frames a plan may decode ahead of the one that holds its sample: the bit reservoir reaches at
// most nine of the smallest frames back, a mono stream starts on a phase step of up to eight,
// and a start that junk follows moves a step further. A plan beyond it (one that widens back
// for no reason) is slow and, far into a long file, reads more than a plan may.
constexpr uint32_t kMostPrerollFrames = 32;

TEST_P(SeekProof, EveryPositionDecodesAsTheWholeStream) {
    const bool damaged = GetParam().damageIndex != nullptr;
    int positions = 0, failed = 0, refused = 0, long_ = 0;
    for (uint64_t sample : Positions(proof_.info, 18)) {
        ++positions;
        // A plan that reaches too far back is counted before its long decode.
        lumoseek_plan plan{};
        if (MakeSeekPlan(proof_.stream->stream, sample, 0, &plan) == LUMOSEEK_OK &&
            plan.target_frame - plan.start_frame > kMostPrerollFrames) {
            ++long_;
            if (long_ <= 5) {
                ADD_FAILURE() << "sample " << sample << ": starts " << plan.start_frame
                              << " for frame " << plan.target_frame;
            }
            continue;
        }
        const int bad = Mismatches(proof_, sample, 0, GetParam().exactness);
        if (bad < 0) {
            // Only a damaged index file may leave a position without a plan.
            ++refused;
            if (!damaged && refused <= 5) ADD_FAILURE() << "sample " << sample << ": no plan";
        } else if (bad != 0) {
            ++failed;
            if (failed <= 5) ADD_FAILURE() << "sample " << sample << ": " << bad << " differ";
        }
    }
    RecordProperty("positions", positions);
    EXPECT_EQ(failed, 0) << "of " << positions << " positions";
    EXPECT_EQ(long_, 0) << "of " << positions << " positions";
    if (damaged) {
        EXPECT_GT(refused, 0) << "the damage must show";
    } else {
        EXPECT_EQ(refused, 0);
    }
    std::printf("  %-22s %4d positions, %d mismatched, %d without a plan\n", GetParam().name,
                positions, failed, refused);
}

// A fingerprint of every plan at the positions above (all fields), so that two builds of the
// library can be shown to make the same plans for a file: FNV-1a over the plans in order.
TEST_P(SeekProof, PlanFingerprint) {
    uint64_t hash = 1469598103934665603ull;
    const auto mix = [&hash](uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * 1099511628211ull;
        }
    };
    int planned = 0;
    for (uint64_t sample : Positions(proof_.info, 18)) {
        lumoseek_plan plan{};
        const int status = lumoseek_plan_at(proof_.stream, sample, &plan);
        mix((uint64_t)status);
        if (status != LUMOSEEK_OK) continue;
        ++planned;
        for (uint64_t field : {plan.byte_offset, (uint64_t)plan.start_frame,
                               (uint64_t)plan.target_frame, plan.discard, plan.end}) {
            mix(field);
        }
    }
    std::printf("  %-22s plans %4d fingerprint %016llx\n", GetParam().name, planned,
                (unsigned long long)hash);
}

// The comparison can fail: one frame less of pre-roll leaves some positions wrong.
TEST_P(SeekProof, OneFrameLessIsNotEnough) {
    int failed = 0, positions = 0;
    for (uint64_t sample : Positions(proof_.info, 19)) {
        ++positions;
        if (Mismatches(proof_, sample, -1, GetParam().exactness) > 0) ++failed;
    }
    EXPECT_GT(failed, 0);
    std::printf("  %-22s one frame less: %d of %d positions mismatched\n", GetParam().name,
                failed, positions);
}

INSTANTIATE_TEST_SUITE_P(Encodings, SeekProof, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<Encoding> &info) {
                             return std::string(info.param.name);
                         });

// The reader (reader/): what it delivers for a span equals the whole decode at the same gapless
// position, as 16-bit samples and as floats, whether the span starts afresh, follows the last
// one on, or lies a little ahead of it.

// The whole stream decoded as floats, with the flags the reader's decoder uses.
std::vector<float> WholeFloatDecode(const std::vector<uint8_t> &bytes, long rate, int channels) {
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0.0);
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);
    mpg123_open_feed(mh);
    mpg123_feed(mh, bytes.data(), bytes.size());
    std::vector<float> out;
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        size_t done = 0;
        const int rc = mpg123_read(mh, buffer.data(), buffer.size(), &done);
        const float *samples = reinterpret_cast<const float *>(buffer.data());
        out.insert(out.end(), samples, samples + done / sizeof(float));
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
    }
    mpg123_delete(mh);
    return out;
}

int OneFrameLessPlan(lumoseek_stream *stream, uint64_t sample, lumoseek_plan *plan) {
    return MakeSeekPlan(stream->stream, sample, -1, plan);
}

struct ReaderRun {
    int spans = 0;
    int mismatched = 0;
    int refused = 0;  // only where the index file is damaged
    uint32_t restarts = 0;
    uint32_t restartsWhenFollowingOn = 0;
};

// Spans at random places and of random lengths, each read three ways: afresh (a jump back), then
// the span after it (follows on), then one a few frames ahead (decoded through). Each span's
// samples are compared with the whole decode, 16-bit within `exactness` steps, floats within
// as many steps of 2^-15.
ReaderRun RunReader(const Proof &proof, ClipReader *reader, const std::vector<float> &wholeFloat,
                    int exactness, uint32_t seed) {
    ReaderRun run;
    const lumoseek_info &info = proof.info;
    const int channels = (int)info.channels;
    const uint64_t spf = info.samples_per_frame;
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint64_t> anywhere(0, info.length - 1);
    std::uniform_int_distribution<uint64_t> length(1, 3 * spf);
    std::vector<int16_t> shorts;
    std::vector<float> floats;
    auto check = [&](uint64_t first, uint64_t count, int format) {
        shorts.assign((size_t)count * channels, 0);
        floats.assign((size_t)count * channels, 0);
        void *out = format == LUMOSEEK_INT16 ? (void *)shorts.data() : (void *)floats.data();
        uint64_t got = 0;
        ++run.spans;
        const int status = reader->Read(first, count, format, out, &got);
        if (status != LUMOSEEK_OK && proof.damagedIndex) {
            ++run.refused;
            return;
        }
        const uint64_t expected = std::min<uint64_t>(count, info.length - first);
        bool bad = status != LUMOSEEK_OK || got != expected;
        const size_t raw = (size_t)(info.start_delay + first) * channels;
        for (size_t i = 0; !bad && i < got * channels; ++i) {
            if (format == LUMOSEEK_INT16) {
                bad = std::abs(shorts[i] - proof.whole[raw + i]) > exactness;
            } else {
                bad = std::fabs(floats[i] - wholeFloat[raw + i]) > exactness / 32768.0f;
            }
        }
        if (bad) ++run.mismatched;
    };
    for (int i = 0; i < 60; ++i) {
        const int format = i % 2 ? LUMOSEEK_FLOAT32 : LUMOSEEK_INT16;
        const uint64_t first = anywhere(random), count = length(random);
        check(first, count, format);
        const uint32_t before = reader->Restarts();
        if (first + count < info.length) check(first + count, length(random), format);
        run.restartsWhenFollowingOn += reader->Restarts() - before;
        const uint64_t ahead = first + count + length(random) + spf * (i % 4);
        if (ahead < info.length) check(ahead, length(random), format);
    }
    check(info.length - 1, 5, LUMOSEEK_INT16);  // the last sample, and no more
    run.restarts = reader->Restarts();
    return run;
}

TEST_P(SeekProof, ReaderGivesTheWholeDecodeAtRandomSpans) {
    ClipReader reader;
    ASSERT_EQ(reader.Open(proof_.mp3.c_str()), LUMOSEEK_OK);
    const std::vector<float> wholeFloat =
        WholeFloatDecode(proof_.bytes, proof_.info.sample_rate, (int)proof_.info.channels);
    ASSERT_EQ(wholeFloat.size(), proof_.whole.size());
    const ReaderRun run = RunReader(proof_, &reader, wholeFloat, GetParam().exactness, 28);
    EXPECT_EQ(run.mismatched, 0) << "of " << run.spans << " spans";
    // (After a span refused over a damaged table, the next one starts afresh.)
    if (!proof_.damagedIndex) {
        EXPECT_EQ(run.restartsWhenFollowingOn, 0u) << "a read that follows on decodes on";
    }
    std::printf("  %-20s reader: %d spans, %d mismatched, %u restarts\n", GetParam().name,
                run.spans, run.mismatched, run.restarts);
}

TEST_P(SeekProof, ReaderWithOneFrameLessFails) {
    ClipReader reader;
    ASSERT_EQ(reader.Open(proof_.mp3.c_str()), LUMOSEEK_OK);
    reader.makePlan = OneFrameLessPlan;
    const std::vector<float> wholeFloat =
        WholeFloatDecode(proof_.bytes, proof_.info.sample_rate, (int)proof_.info.channels);
    const ReaderRun run = RunReader(proof_, &reader, wholeFloat, GetParam().exactness, 29);
    EXPECT_GT(run.mismatched, 0);
    std::printf("  %-20s reader, one frame less: %d of %d spans mismatched\n", GetParam().name,
                run.mismatched, run.spans);
}

}  // namespace
