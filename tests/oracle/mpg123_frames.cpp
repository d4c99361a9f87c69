// Reference frame list for the test fixtures, taken from libmpg123 rather than from our own
// scanner. Prints the byte offset of every frame, the encoder delay and padding libmpg123
// reads, and the stream's version, layer and bitrate mode.
//
// Output, one item a line:
//   version V         0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
//   layer L           1, 2 or 3
//   vbr V             libmpg123's bitrate mode: 0 constant, 1 variable, 2 average
//   delay D           encoder delay from the LAME tag, -1 when unknown
//   padding P         encoder padding from the LAME tag, -1 when unknown
//   frames N          number of frames, the tag frame included
//   <offset>          N lines, the byte offset of each frame, the tag frame first
#include <mpg123.h>

#include <cstdio>
#include <vector>

static bool ListFrames(const char *path, bool tagAsAudio, std::vector<long long> *offsets,
                       long *delay, long *padding, mpg123_frameinfo *info) {
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    if (!mh) return false;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    if (tagAsAudio) mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME, 0.0);
    if (mpg123_open(mh, path) != MPG123_OK) {
        mpg123_delete(mh);
        return false;
    }
    for (;;) {
        int rc = mpg123_framebyframe_next(mh);
        if (rc == MPG123_NEW_FORMAT) rc = MPG123_OK;
        if (rc != MPG123_OK) break;
        offsets->push_back((long long)mpg123_framepos(mh));
    }
    if (mpg123_info(mh, info) != MPG123_OK) info->layer = 0;
    long value = -1;
    double unused = 0;
    *delay = mpg123_getstate(mh, MPG123_ENC_DELAY, &value, &unused) == MPG123_OK ? value : -1;
    value = -1;
    *padding = mpg123_getstate(mh, MPG123_ENC_PADDING, &value, &unused) == MPG123_OK ? value : -1;
    mpg123_close(mh);
    mpg123_delete(mh);
    return true;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s file.mp3\n", argv[0]);
        return 2;
    }
#if MPG123_API_VERSION < 46
    mpg123_init();
#endif
    std::vector<long long> audio, all;
    long delay = -1, padding = -1, unusedDelay = -1, unusedPadding = -1;
    mpg123_frameinfo info, unusedInfo;
    // The first pass reads the tag (delay, padding, mode); the second takes the tag frame as
    // audio, so that it is listed like every other frame.
    if (!ListFrames(argv[1], false, &audio, &delay, &padding, &info) ||
        !ListFrames(argv[1], true, &all, &unusedDelay, &unusedPadding, &unusedInfo)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::printf("version %d\n", (int)info.version);
    std::printf("layer %d\n", info.layer);
    std::printf("vbr %d\n", (int)info.vbr);
    std::printf("delay %ld\n", delay);
    std::printf("padding %ld\n", padding);
    std::printf("frames %zu\n", all.size());
    for (long long offset : all) std::printf("%lld\n", offset);
    return 0;
}
