# `lumoseek cut`, the built command: the WAV file holds the reader's samples for the span the
# options name; errors go to standard error with the exit statuses of the other commands.
import subprocess

import numpy as np
import pytest
import soundfile as sf

import lumoseek


def cut(command, *args, **kwargs):
    return subprocess.run([command, "cut", *args], capture_output=True, **kwargs)


@pytest.mark.parametrize("args, first, count, subtype", [
    (["-t", "1.5", "-d", "0.5"], 66150, 22050, "PCM_16"),
    (["-t", "0:01.5", "-d", "0.5"], 66150, 22050, "PCM_16"),
    (["-s", "66150", "-n", "22050", "-f"], 66150, 22050, "FLOAT"),
    (["-t", "3.9"], 171990, None, "PCM_16"),  # to the end
    (["-n", "10", "--float"], 0, 10, "FLOAT"),
    (["-s", "176000", "-n", "5000"], 176000, None, "PCM_16"),  # ends with the stream
])
def test_clip_holds_the_span(corpus, lumoseek_command, tmp_path, args, first, count, subtype):
    path = corpus["stereo"]
    out = tmp_path / "clip.wav"
    run = cut(lumoseek_command, path, *args, "-o", str(out))
    assert run.returncode == 0, run.stderr
    assert run.stdout == b"" and run.stderr == b""
    info = sf.info(str(out))
    assert (info.samplerate, info.channels, info.subtype) == (44100, 2, subtype)
    dtype = "float32" if subtype == "FLOAT" else "int16"
    data, _ = sf.read(str(out), dtype=dtype)
    stop = None if count is None else first + count
    expected, _ = lumoseek.read(path, start=first, stop=stop, dtype=dtype)
    assert np.array_equal(data, expected)
    # The same bytes through standard output.
    piped = cut(lumoseek_command, path, *args, "-o", "-")
    assert piped.returncode == 0 and piped.stdout == out.read_bytes()


def test_mono_clip(corpus, lumoseek_command):
    run = cut(lumoseek_command, corpus["mono"], "-s", "1000", "-n", "3000", "-o", "-")
    assert run.returncode == 0
    header = run.stdout[:44]
    assert header[:4] == b"RIFF" and header[8:16] == b"WAVEfmt "
    assert int.from_bytes(header[22:24], "little") == 1  # channels
    assert int.from_bytes(header[24:28], "little") == 32000
    assert len(run.stdout) == 44 + 3000 * 2


@pytest.mark.parametrize("args, status, message", [
    ([], 2, "no MP3 file given"),
    (["{stereo}"], 2, "no output given"),
    (["{stereo}", "-o"], 2, "'-o' needs a value"),
    (["{stereo}", "-x", "-o", "-"], 2, "unknown option '-x'"),
    (["{stereo}", "-t", "1:75", "-o", "-"], 2, "'1:75' is not a valid value for -t"),
    (["{stereo}", "-t", "-1", "-o", "-"], 2, "'-1' is not a valid value for -t"),
    (["{stereo}", "-s", "1e3", "-o", "-"], 2, "'1e3' is not a valid value for -s"),
    (["{stereo}", "-t", "1", "-s", "5", "-o", "-"], 2, "one start (-t or -s)"),
    (["{stereo}", "-d", "1", "-n", "5", "-o", "-"], 2, "one length (-d or -n)"),
    (["{stereo}", "{mono}", "-o", "-"], 2, "one MP3 file at a time"),
    (["{stereo}", "-t", "4.5", "-o", "-"], 1, "position past the end"),
    (["{stereo}.missing", "-o", "-"], 1, "cannot open the MP3 file"),
    (["{stereo}", "-o", "/nonexistent-dir/clip.wav"], 1, "cannot create the file"),
])
def test_errors(corpus, lumoseek_command, args, status, message):
    run = cut(lumoseek_command, *[a.format(**corpus) for a in args])
    assert run.returncode == status
    assert run.stdout == b""
    assert message in run.stderr.decode()
    assert run.stderr.decode().startswith("lumoseek cut: ")


def test_help_and_full_output(corpus, lumoseek_command):
    run = cut(lumoseek_command, "--help")
    assert run.returncode == 0 and run.stdout.startswith(b"usage: lumoseek cut")
    with open("/dev/full", "wb") as full:
        run = subprocess.run([lumoseek_command, "cut", corpus["stereo"], "-o", "-"],
                             stdout=full, stderr=subprocess.PIPE)
    assert run.returncode == 1
    assert b"write error" in run.stderr
