# The Python module against soundfile's decode of the whole file (libsndfile decodes MP3 with
# libmpg123, the reader's decoder): same samples at the same gapless positions, the same shapes.
import numpy as np
import pytest
import soundfile as sf

import lumoseek

# How far from soundfile's whole decode, in 16-bit steps: MPEG-1 stereo is bit-exact; Layer III
# mono and MPEG-2 may differ by one step (libmpg123's output there depends on where decoding
# began).
STEPS = {"stereo": 0, "mono": 1, "mpeg2": 1, "unindexed": 0}


def whole(path, dtype):
    data, _ = sf.read(path, dtype=dtype, always_2d=True)
    return data


@pytest.mark.parametrize("name", sorted(STEPS))
@pytest.mark.parametrize("dtype", ["int16", "float32", "float64"])
def test_read_spans_equal_the_whole_decode(corpus, name, dtype):
    path = corpus[name]
    reference = whole(path, dtype)
    length = len(reference)
    tolerance = STEPS[name] * (1 if dtype == "int16" else 1 / 32768)
    spans = [  # read() arguments and the slice of the whole decode they mean
        (dict(), slice(0, length)),
        (dict(start=1000, stop=5000), slice(1000, 5000)),
        (dict(start=length // 2, frames=3000), slice(length // 2, length // 2 + 3000)),
        (dict(start=-2000), slice(length - 2000, length)),
        (dict(start=length - 10, frames=100), slice(length - 10, length)),
        (dict(start=5, stop=-5), slice(5, length - 5)),
        (dict(start=length), slice(length, length)),
    ]
    for kwargs, expected in spans:
        data, rate = lumoseek.read(path, dtype=dtype, always_2d=True, **kwargs)
        assert rate == sf.info(path).samplerate
        assert data.dtype == np.dtype(dtype)
        want = reference[expected]
        assert data.shape == want.shape, kwargs
        diff = np.abs(data.astype(np.float64) - want.astype(np.float64))
        assert diff.size == 0 or diff.max() <= tolerance, (kwargs, diff.max())


def test_shapes_follow_soundfile(corpus):
    mono, _ = lumoseek.read(corpus["mono"], frames=100)
    assert mono.shape == (100,)
    mono2d, _ = lumoseek.read(corpus["mono"], frames=100, always_2d=True)
    assert mono2d.shape == (100, 1)
    stereo, _ = lumoseek.read(corpus["stereo"], frames=100)
    assert stereo.shape == (100, 2)
    with pytest.raises(TypeError):
        lumoseek.read(corpus["stereo"], frames=10, stop=20)
    with pytest.raises(ValueError):
        lumoseek.read(corpus["stereo"], dtype="int32")


def test_info(corpus):
    info = lumoseek.info(corpus["mpeg2"])
    reference = sf.info(corpus["mpeg2"])
    assert (info.samplerate, info.channels) == (22050, 2)
    assert info.frames == reference.frames
    assert info.duration == pytest.approx(reference.duration)
    assert info.has_index_file and info.frames_from == "index file"
    assert info.format == "MPEG-2 Layer III"
    unindexed = lumoseek.info(corpus["unindexed"])
    assert not unindexed.has_index_file and unindexed.frames_from == "scan"


def test_open_seek_and_read_follow_on(corpus):
    path = corpus["stereo"]
    reference = whole(path, "int16")
    with lumoseek.open(path) as f:
        assert (f.samplerate, f.channels, f.frames) == (44100, 2, len(reference))
        assert f.seek(50000) == 50000
        pieces = [f.read(777, dtype="int16") for _ in range(5)]
        assert f.tell() == 50000 + 5 * 777
        assert np.array_equal(np.concatenate(pieces), reference[50000:50000 + 5 * 777])
        assert f.seek(-100, lumoseek.SEEK_END) == len(reference) - 100
        assert np.array_equal(f.read(1000, dtype="int16"), reference[-100:])
        assert len(f.read(10)) == 0
        assert f.seek(-300, lumoseek.SEEK_CUR) == len(reference) - 300
        with pytest.raises(ValueError):
            f.seek(len(reference) + 1)
    assert f.closed
    with pytest.raises(ValueError):
        f.read(10)


def test_errors_carry_the_status_text(corpus, tmp_path):
    cases = [
        (str(tmp_path / "missing.mp3"), "cannot open the MP3 file"),
        (corpus["text"], None),  # refused with whatever status the library gives
    ]
    for path, text in cases:
        with pytest.raises(lumoseek.LumoseekError) as caught:
            lumoseek.read(path)
        assert str(caught.value).startswith(path + ": ")
        assert caught.value.status > 0
        if text:
            assert str(caught.value) == path + ": " + text
    assert issubclass(lumoseek.LumoseekError, RuntimeError)


def test_threads_read_side_by_side(corpus):
    # Decoding lets go of the interpreter's lock: reads on several threads, one-shot and through
    # one shared reader, give what they give one after another.
    from concurrent.futures import ThreadPoolExecutor

    path = corpus["stereo"]
    reference = whole(path, "int16")
    starts = list(range(0, len(reference) - 5000, 7919))
    shared = lumoseek._Reader(path)

    def one(start):
        data, _ = lumoseek.read(path, start=start, frames=5000, dtype="int16")
        return np.array_equal(data, reference[start:start + 5000]) and np.array_equal(
            shared.read_int16(start, 5000), reference[start:start + 5000])

    with ThreadPoolExecutor(4) as pool:
        assert all(pool.map(one, starts))
    shared.close()
