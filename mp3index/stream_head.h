// What the head of an MP3 stream says about the whole of it: the leading ID3v2 tag, the Xing/Info
// tag of the first frame with its LAME extension, and from them the start delay, end padding and
// kind of bitrate. The stream scan and the seek library read a stream's head the same way.
#pragma once

#include <cstdint>

#include "mp3index/frame_header.h"
#include "mp3index/seek_index.h"

// Total length of a leading ID3v2 tag, or 0 when the ten bytes at b do not start one.
uint32_t Id3v2TagSize(const uint8_t *b);

// What the Xing/Info tag of a Layer III first frame says. The tag lies at fixed distances from
// the frame start; when its bytes are not all in hand it counts as absent, so nothing is read
// beyond the `available` bytes.
struct TagInfo {
    bool present = false;
    bool info = false;
    uint32_t frames = 0;  // tag frame count plus one (the tag frame itself), or 0
    StreamKind kind = StreamKind::Unknown;
    int32_t delay = 0;
    int32_t padding = 0;
};
TagInfo ReadXingTag(const FrameHeader &header, const uint8_t *frame, int32_t available);

// Samples one frame decodes to: 576 for MPEG-2 and MPEG-2.5 Layer III, else 1152.
int32_t SamplesPerFrame(const FrameHeader &header);

// The figures the first frame gives the whole stream. `kind` stays `kindBefore` for Layer II,
// which carries no tag.
struct StreamHead {
    int32_t startDelay = 0;
    int32_t endPadding = 0;
    StreamKind kind = StreamKind::Unknown;
    uint32_t tagFrames = 0;  // frames the tag counts, its own frame included; 0 when unknown
};
StreamHead ReadStreamHead(const FrameHeader &header, const uint8_t *frame, int32_t available,
                          StreamKind kindBefore);

// Whether a constant-bitrate stream is wholly described by its first frame: `tagFrames` frames of
// `frameLength` bytes from `firstFrameOffset` account for the file within 1024 bytes.
bool CbrGeometryHolds(const StreamHead &head, int64_t fileSize, uint32_t firstFrameOffset,
                      int32_t frameLength);

// Whether a start delay and end padding are figures that ReadStreamHead gives a stream whose first
// frame has this header: an index file whose trailer holds others was not written by the scan.
bool StreamHeadFiguresPossible(const FrameHeader &header, int32_t startDelay, int32_t endPadding);
