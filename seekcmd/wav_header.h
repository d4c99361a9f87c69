// The header of a WAV file whose length is known before its samples are written, so that it can
// go to a pipe: 16-bit PCM, or 32-bit IEEE float with the fact chunk that format asks for.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kWavHeaderMax = 58;

// Writes the header into `header` and returns its size; 0 when the data would not fit the
// format's 32-bit sizes.
size_t MakeWavHeader(uint8_t *header, bool isFloat, uint32_t sampleRate, uint32_t channels,
                     uint64_t frames);
