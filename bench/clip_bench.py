#!/usr/bin/python3
"""Clips from long MP3 files: time per clip and exactness of each way of reading one.

For each file: N random clips (and clips at the start, the middle and the end, each read 5 times: the median), read by
python3-soundfile in one call (sf.read with start/stop), by soundfile with the file kept open
(seek + read), by torchaudio.load (where Debian's python3-torchaudio is installed), and by the
lumoseek module in one call and kept open. Each clip is compared, as 16-bit samples, with
soundfile's decode of the whole file (libsndfile decodes MP3 with libmpg123, the reader's
decoder): sample-exact, or the lag that fits best and the largest difference there.

Usage: bench/clip_bench.py [--clips N] [--seconds S] [--seed S] FILE.mp3[:SECONDS] ...
(the files indexed by lumoindex beforehand; the built module on PYTHONPATH). Prints one Markdown
table per file and the ratios the project's targets name.
"""
import argparse
import random
import statistics
import sys
import time

import numpy as np
import soundfile as sf

import lumoseek

try:
    import torch  # noqa: F401
    import torchaudio
except ImportError:
    torchaudio = None

REPEATS_AT = 5


def sf_one_shot(path, start, count):
    return sf.read(path, start=start, stop=start + count, dtype="int16", always_2d=True)[0]


def lumoseek_one_shot(path, start, count):
    return lumoseek.read(path, start=start, stop=start + count, dtype="int16", always_2d=True)[0]


def torchaudio_one_shot(path, start, count):
    data, _ = torchaudio.load(path, frame_offset=start, num_frames=count, normalize=False)
    data = data.numpy().T
    if data.dtype != np.int16:  # float from Debian's build: back to 16-bit steps
        data = np.clip(np.round(data * 32768), -32768, 32767).astype(np.int16)
    return data


class KeptOpen:
    """A reader opened once; each clip is a seek and a read."""

    def __init__(self, opener, read):
        self.opener, self.read_clip, self.handles = opener, read, {}

    def prepare(self, path):
        """Opens the file before the clock starts: the times are of seek + read alone."""
        self.handles[path] = self.opener(path)

    def __call__(self, path, start, count):
        handle = self.handles[path]
        handle.seek(start)
        return self.read_clip(handle, count)


def methods():
    ways = [
        ("python3-soundfile `sf.read(path, start, stop)`", sf_one_shot),
        ("soundfile kept open, `seek` + `read`",
         KeptOpen(sf.SoundFile, lambda f, n: f.read(n, dtype="int16", always_2d=True))),
    ]
    if torchaudio is not None:
        ways.append(("`torchaudio.load(frame_offset, num_frames)`", torchaudio_one_shot))
    ways += [
        ("lumoseek `lumoseek.read(path, start=, stop=)`", lumoseek_one_shot),
        ("lumoseek kept open, `seek` + `read`",
         KeptOpen(lumoseek.open, lambda f, n: f.read(n, dtype="int16", always_2d=True))),
    ]
    return ways


def compare(clip, whole, start):
    """(exact, lag, max difference in 16-bit steps at that lag)."""
    count = len(clip)
    def diff_at(lag):
        lo = start + lag
        if lo < 0 or lo + count > len(whole):
            return None
        return int(np.abs(clip.astype(np.int32) - whole[lo:lo + count].astype(np.int32)).max())
    at_zero = diff_at(0)
    if at_zero == 0:
        return True, 0, 0
    best = (at_zero if at_zero is not None else 1 << 30, 0)
    if best[0] > 2:  # more than rounding: look for a shift of up to two frames
        for lag in range(-2304, 2305):
            d = diff_at(lag)
            if d is not None and d < best[0]:
                best = (d, lag)
    return False, best[1], best[0]


def bench_file(path, clip_seconds, clips, seed, ways, out):
    info = sf.info(path)
    rate, length = info.samplerate, info.frames
    count = int(round(clip_seconds * rate))
    whole, _ = sf.read(path, dtype="int16", always_2d=True)
    rng = random.Random(seed)
    randoms = [rng.randrange(0, length - count) for _ in range(clips)]
    fixed = [0, (length - count) // 2, length - count]
    print("\n### %s: %.1f min, %d Hz, %d channel(s), %s; %d random %.0f s clips"
          % (path, length / rate / 60, rate, info.channels, info.subtype, clips, clip_seconds),
          file=out)
    print("\n| method | median per clip | first clip | at 0 / %.1f / %.1f min | exact | lag | max diff (LSB) |"
          % (fixed[1] / rate / 60, fixed[2] / rate / 60), file=out)
    print("|---|---|---|---|---|---|---|", file=out)
    results = {}
    for label, read in ways:
        if hasattr(read, "prepare"):
            read.prepare(path)
        times, exact, lags, worst = [], 0, set(), 0
        for start in randoms:
            began = time.perf_counter()
            clip = read(path, start, count)
            times.append(time.perf_counter() - began)
            same, lag, diff = compare(clip, whole, start)
            exact += same
            lags.add(lag)
            worst = max(worst, diff)
        at = []
        for start in fixed:  # the median of a few reads at each: one read is too noisy to compare
            took = []
            for _ in range(REPEATS_AT):
                began = time.perf_counter()
                read(path, start, count)
                took.append(time.perf_counter() - began)
            at.append(statistics.median(took))
        results[label] = (statistics.median(times), at)
        print("| %s | %.2f ms | %.2f ms | %s ms | %d/%d | %s | %d |" % (
            label, statistics.median(times) * 1e3, times[0] * 1e3,
            " / ".join("%.2f" % (t * 1e3) for t in at), exact, clips,
            ", ".join(str(l) for l in sorted(lags)), worst), file=out)
        out.flush()
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clips", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--seed", type=int, default=28)
    parser.add_argument("files", nargs="+", help="FILE.mp3, or FILE.mp3:SECONDS per clip")
    args = parser.parse_args()
    ways = methods()
    if torchaudio is None:
        print("torchaudio not installed (Debian: python3-torchaudio): its row is left out")
    for argument in args.files:
        path, _, seconds = argument.partition(":")
        results = bench_file(path, float(seconds or args.seconds), args.clips, args.seed, ways,
                             sys.stdout)
        labels = list(results)
        sf_one, sf_open = results[labels[0]], results[labels[1]]
        lu_one, lu_open = results[labels[-2]], results[labels[-1]]
        print("\nratios: sf.read / lumoseek.read at random offsets %.1fx, at offset 0 %.2fx; "
              "soundfile kept open / lumoseek kept open %.2fx; lumoseek.read at the end / at 0 "
              "%.2fx" % (sf_one[0] / lu_one[0], sf_one[1][0] / lu_one[1][0],
                         sf_open[0] / lu_open[0], lu_one[1][2] / lu_one[1][0]))


if __name__ == "__main__":
    main()
