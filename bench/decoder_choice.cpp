// Which decoder the reader links: decodes one MP3 file whole with libmpg123 (fed from memory)
// in 16-bit and float output, and with libavcodec's two MP3 decoders (mp3float, and mp3, its
// fixed-point one; libavformat reads the file through the page cache), and prints the best time
// of a few runs of each.
// Usage: decoder_choice FILE.mp3 [repeats]
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}
#include <mpg123.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Samples per channel decoded by libmpg123 in `encoding`.
long long DecodeMpg123(const std::vector<unsigned char> &bytes, int encoding) {
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_format_none(mh);
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
        mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, encoding);
    }
    mpg123_open_feed(mh);
    mpg123_feed(mh, bytes.data(), bytes.size());
    long long samples = 0;
    int channels = 1;
    for (;;) {
        off_t number = 0;
        unsigned char *audio = nullptr;
        size_t size = 0;
        const int rc = mpg123_decode_frame(mh, &number, &audio, &size);
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int enc = 0;
            mpg123_getformat(mh, &rate, &channels, &enc);
            continue;
        }
        if (rc != MPG123_OK) break;
        samples += (long long)(size / (mpg123_encsize(encoding) * channels));
    }
    mpg123_delete(mh);
    return samples;
}

// Samples per channel decoded by the libavcodec decoder `name`, the file demuxed by libavformat.
long long DecodeAvcodec(const char *path, const char *name) {
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec *codec = avcodec_find_decoder_by_name(name);
    AVCodecContext *context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    avcodec_open2(context, codec, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    long long samples = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) samples += frame->nb_samples;
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(context, packet) == 0) drain();
        av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return samples;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: decoder_choice FILE.mp3 [repeats]\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);  // its notes on the gapless trim are not news here
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    struct Way {
        const char *label;
        long long (*run)(const char *, const std::vector<unsigned char> &);
    };
    const Way ways[] = {
        {"libmpg123 16-bit", [](const char *, const std::vector<unsigned char> &b) {
             return DecodeMpg123(b, MPG123_ENC_SIGNED_16); }},
        {"libmpg123 float", [](const char *, const std::vector<unsigned char> &b) {
             return DecodeMpg123(b, MPG123_ENC_FLOAT_32); }},
        {"libavcodec mp3float", [](const char *p, const std::vector<unsigned char> &) {
             return DecodeAvcodec(p, "mp3float"); }},
        {"libavcodec mp3 (fixed)", [](const char *p, const std::vector<unsigned char> &) {
             return DecodeAvcodec(p, "mp3"); }},
    };
    std::printf("%-24s %10s %12s\n", "decoder", "best ms", "samples");
    for (const Way &way : ways) {
        double best = 1e30;
        long long samples = 0;
        for (int i = 0; i < repeats; ++i) {
            const double start = Now();
            samples = way.run(argv[1], bytes);
            best = std::min(best, Now() - start);
        }
        std::printf("%-24s %10.1f %12lld\n", way.label, best * 1000, samples);
    }
    return 0;
}
