"""Exact audio from any position of an MP3 file, shaped like python3-soundfile.

    import lumoseek
    data, samplerate = lumoseek.read("song.mp3", start=44100 * 60, stop=44100 * 62)
    with lumoseek.open("song.mp3") as f:
        f.seek(f.frames // 2)
        clip = f.read(44100, dtype="float32")

Positions count gapless samples per channel: sample 0 is the first sample of the music, without
the encoder's delay and padding. The samples equal those of a decode of the whole file by
libmpg123 (bit for bit for MPEG-1 Layer III stereo and Layer II; within one 16-bit step for
Layer III mono, MPEG-2/2.5 and streams with CRC). A file needs the index file that lumoindex
writes, or is one that the seek library serves without one.
"""

import builtins as _builtins

import numpy as _np

from ._reader import LumoseekError
from ._reader import Reader as _Reader

__all__ = ["LumoseekError", "Info", "info", "read", "open", "LumoseekFile"]

SEEK_SET, SEEK_CUR, SEEK_END = 0, 1, 2

_DTYPES = ("float64", "float32", "int16")


class Info:
    """What lumoseek.info() tells about a file."""

    def __init__(self, name, fields):
        self.name = name
        self.samplerate = fields["samplerate"]
        self.channels = fields["channels"]
        self.frames = fields["frames"]
        self.duration = self.frames / self.samplerate
        self.has_index_file = fields["has_index_file"]
        # "index file", "scan" (no index file: the file was read whole at open) or "arithmetic"
        # (a constant-bitrate file its tag describes)
        self.frames_from = fields["frames_from"]
        self.mpeg_version = fields["mpeg_version"]
        self.layer = fields["layer"]
        self.samples_per_frame = fields["samples_per_frame"]
        self.format = "MPEG-%s Layer %s" % (self.mpeg_version, "II" if self.layer == 2 else "III")

    def __repr__(self):
        return ("%s\nsamplerate: %d Hz\nchannels: %d\nframes: %d\nduration: %.3f s\n"
                "format: %s\nindex file: %s" % (self.name, self.samplerate, self.channels,
                                                 self.frames, self.duration, self.format,
                                                 "yes" if self.has_index_file else "no"))


def _dtype_name(dtype):
    name = _np.dtype(dtype).name
    if name not in _DTYPES:
        raise ValueError("dtype must be one of %s, not %r" % (", ".join(_DTYPES), dtype))
    return name


def _read_span(reader, first, count, dtype, channels, always_2d):
    name = _dtype_name(dtype)
    if name == "int16":
        data = reader.read_int16(first, count)
    else:
        data = reader.read_float32(first, count)
        if name == "float64":
            data = data.astype(_np.float64)
    if channels == 1 and not always_2d:
        data = data[:, 0]
    return data


def info(file):
    """The file's sample rate, channels, frames (gapless samples per channel), duration, and
    whether an index file was used."""
    reader = _Reader(_path_of(file))
    try:
        return Info(_path_of(file), reader.info())
    finally:
        reader.close()


def _path_of(file):
    import os

    return os.fsdecode(file)


def _span(frames, start, stop, length):
    """The [start, stop) that soundfile.read would take: negative positions count from the end,
    frames and stop exclude each other, everything clipped to the stream."""
    if frames >= 0 and stop is not None:
        raise TypeError("Only one of {frames, stop} may be used")
    if start < 0:
        start = max(length + start, 0)
    start = min(start, length)
    if stop is None:
        stop = length if frames < 0 else start + frames
    elif stop < 0:
        stop = length + stop
    stop = min(max(stop, start), length)
    return start, stop


def read(file, frames=-1, start=0, stop=None, dtype="float64", always_2d=False):
    """Reads a span of an MP3 file: returns (data, samplerate), data shaped (frames, channels),
    or (frames,) for a mono file unless always_2d, as soundfile.read does."""
    _dtype_name(dtype)
    reader = _Reader(_path_of(file))
    try:
        fields = reader.info()
        first, end = _span(frames, start, stop, fields["frames"])
        data = _read_span(reader, first, end - first, dtype, fields["channels"], always_2d)
        return data, fields["samplerate"]
    finally:
        reader.close()


class LumoseekFile:
    """An open MP3 file: seek() to a gapless sample, read() from there; reads that follow one
    another decode on without seeking again. Use it with `with`, or close() it."""

    def __init__(self, file):
        self.name = _path_of(file)
        self._reader = _Reader(self.name)
        fields = self._reader.info()
        self._info = Info(self.name, fields)
        self.samplerate = fields["samplerate"]
        self.channels = fields["channels"]
        self.frames = fields["frames"]
        self._position = 0

    @property
    def closed(self):
        return self._reader.closed

    def close(self):
        self._reader.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __len__(self):
        return self.frames

    def __repr__(self):
        return "LumoseekFile(%r, samplerate=%d, channels=%d, frames=%d)" % (
            self.name, self.samplerate, self.channels, self.frames)

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def seek(self, frames, whence=SEEK_SET):
        """Moves the read position; returns it. Past either end raises ValueError."""
        self._check_open()
        base = {SEEK_SET: 0, SEEK_CUR: self._position, SEEK_END: self.frames}[whence]
        position = base + frames
        if position < 0 or position > self.frames:
            raise ValueError("position %d outside 0..%d" % (position, self.frames))
        self._position = position
        return position

    def tell(self):
        self._check_open()
        return self._position

    def read(self, frames=-1, dtype="float64", always_2d=False):
        """Reads up to `frames` samples per channel (all that are left when negative) from the
        read position and moves it past them."""
        self._check_open()
        left = self.frames - self._position
        count = left if frames < 0 else min(frames, left)
        data = _read_span(self._reader, self._position, count, dtype, self.channels, always_2d)
        self._position += len(data)
        return data

    def info(self):
        return self._info


def open(file):  # noqa: A001 -- the name soundfile users expect
    """Opens an MP3 file for reading: a LumoseekFile."""
    return LumoseekFile(file)
