// WAV headers: RIFF chunk, fmt chunk, for float a fact chunk, then the data chunk's header.
#include "seekcmd/wav_header.h"

namespace {

uint8_t *PutLe(uint8_t *to, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *to++ = (uint8_t)(value >> (8 * i));
    return to;
}

uint8_t *PutTag(uint8_t *to, const char *tag) {
    for (int i = 0; i < 4; ++i) *to++ = (uint8_t)tag[i];
    return to;
}

}  // namespace

size_t MakeWavHeader(uint8_t *header, bool isFloat, uint32_t sampleRate, uint32_t channels,
                     uint64_t frames) {
    const uint32_t sampleBytes = isFloat ? 4 : 2;
    const uint32_t blockAlign = sampleBytes * channels;
    // PCM needs no more than the 16-byte fmt chunk; other formats carry cbSize and a fact chunk.
    const size_t headerSize = isFloat ? 58 : 44;
    const uint64_t dataBytes = frames * blockAlign;
    if (dataBytes > 0xFFFFFFFFull - headerSize) return 0;
    uint8_t *p = header;
    p = PutTag(p, "RIFF");
    p = PutLe(p, headerSize - 8 + dataBytes, 4);
    p = PutTag(p, "WAVE");
    p = PutTag(p, "fmt ");
    p = PutLe(p, isFloat ? 18 : 16, 4);
    p = PutLe(p, isFloat ? 3 : 1, 2);  // WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_PCM
    p = PutLe(p, channels, 2);
    p = PutLe(p, sampleRate, 4);
    p = PutLe(p, (uint64_t)sampleRate * blockAlign, 4);
    p = PutLe(p, blockAlign, 2);
    p = PutLe(p, sampleBytes * 8, 2);
    if (isFloat) {
        p = PutLe(p, 0, 2);
        p = PutTag(p, "fact");
        p = PutLe(p, 4, 4);
        p = PutLe(p, frames, 4);
    }
    p = PutTag(p, "data");
    p = PutLe(p, dataBytes, 4);
    return (size_t)(p - header);
}
