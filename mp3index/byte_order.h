// 32-bit numbers read from bytes: big-endian in MPEG headers and Xing/Info tags, little-endian in
// index files and in APEv2 tags.
#pragma once

#include <cstdint>

inline uint32_t ReadBigEndian32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

inline uint32_t ReadLittleEndian32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
