# Fixtures of the Python module's and `lumoseek cut`'s tests: short MP3 files encoded here with
# sox and lame and indexed by the built lumoindex (ctest passes the tools' paths in LUMOINDEX and
# LUMOSEEK, and the built module on PYTHONPATH).
import os
import subprocess

import pytest


def _run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


@pytest.fixture(scope="session")
def corpus(tmp_path_factory):
    """name -> path: a stereo VBR file (MPEG-1, bit-exact), a mono file (within one step),
    an MPEG-2 22.05 kHz file, the stereo encoding again without an index file, and a file that
    is not audio."""
    d = tmp_path_factory.mktemp("corpus")
    stereo, mono = d / "stereo.wav", d / "mono.wav"
    _run("sox", "-R", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", str(stereo),
         "synth", "4", "sine", "220-880", "sine", "330", "pinknoise", "vol", "0.5")
    _run("sox", "-R", "-q", "-n", "-r", "32000", "-c", "1", "-b", "16", str(mono),
         "synth", "3", "sine", "300-1200", "pinknoise", "mix", "vol", "0.5")
    files = {
        "stereo": ("lame", "--quiet", "-V", "2", str(stereo)),
        "mono": ("lame", "--quiet", "-m", "m", "-V", "5", str(mono)),
        "mpeg2": ("lame", "--quiet", "-V", "6", "--resample", "22.05", str(stereo)),
    }
    paths = {}
    for name, command in files.items():
        path = d / (name + ".mp3")
        _run(*command, str(path))
        paths[name] = str(path)
    _run(os.environ["LUMOINDEX"], *paths.values())
    # The same stereo encoding without an index file: the seek library scans it at open.
    unindexed = d / "unindexed.mp3"
    _run(*files["stereo"], str(unindexed))
    paths["unindexed"] = str(unindexed)
    text = d / "notes.mp3"
    text.write_text("not audio\n" * 100)
    paths["text"] = str(text)
    return paths


@pytest.fixture(scope="session")
def lumoseek_command():
    return os.environ["LUMOSEEK"]
