#!/usr/bin/env python3
"""Loudness of a song's accompaniment by section, as a listener hears it.

    section_loudness.py TOVILANE DATA_DIR SONG.enka [SONG.enka ...]

Renders each song's accompaniment with `tovilane render --accompaniment-only`
and measures, with Debian's libebur128 (EBU R 128), the integrated loudness
of verse 1's intro, A, B and sabi bars. The bar plan comes from the song's
template: four intro bars, then A1-A4, B1-B4, S1-S2 as the template lays
them out. Prints one line per song: LUFS per section and sabi minus A in LU.
"""
import ctypes
import os
import subprocess
import sys
import tempfile
import wave

EBUR128_MODE_I = (1 << 2) | (1 << 0)  # integrated loudness (it needs the momentary mode)


def load_meter():
    lib = ctypes.CDLL("libebur128.so.1")
    lib.ebur128_init.restype = ctypes.c_void_p
    lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.ebur128_add_frames_short.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_short), ctypes.c_size_t]
    lib.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
    lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    return lib


def loudness(lib, frames, channels, rate):
    state = ctypes.c_void_p(lib.ebur128_init(channels, rate, EBUR128_MODE_I))
    count = len(frames) // (2 * channels)
    buffer = (ctypes.c_short * (count * channels)).from_buffer_copy(frames)
    lib.ebur128_add_frames_short(state, buffer, count)
    value = ctypes.c_double()
    lib.ebur128_loudness_global(state, ctypes.byref(value))
    lib.ebur128_destroy(ctypes.byref(state))
    return value.value


def song_plan(tovilane, song):
    info = subprocess.run([tovilane, "info", song], capture_output=True, text=True, check=True).stdout
    tempo = None
    template = None
    for line in info.splitlines():
        words = line.replace(":", " ").split()
        if words and words[0] == "tempo":
            tempo = int(words[1])
        if words and words[0] == "templateIndex":
            template = int(words[1])
    return tempo, template


def main():
    tovilane, data = sys.argv[1], sys.argv[2]
    lib = load_meter()
    env = dict(os.environ)
    templates = sorted(f[:-4] for f in os.listdir(os.path.join(data, "music", "template")))
    for song in sys.argv[3:]:
        tempo, template = song_plan(tovilane, song)
        plan = open(os.path.join(data, "music", "template", templates[template] + ".txt")).read()
        bars = {}
        at = 4
        for line in plan.splitlines():
            words = line.split()
            if len(words) < 2 or line.startswith("#"):
                continue
            bars[words[0].upper()] = (at, at + len(words) - 1)
            at += len(words) - 1
        sections = {"intro": (0, 4), "A": (bars["A1"][0], bars["A4"][1]),
                    "B": (bars["B1"][0], bars["B4"][1]), "sabi": (bars["S1"][0], bars["S2"][1])}
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "a.wav")
            subprocess.run([tovilane, "render", song, "-o", out, "--accompaniment-only"],
                           check=True, capture_output=True, env=env)
            with wave.open(out) as w:
                rate, channels = w.getframerate(), w.getnchannels()
                pcm = w.readframes(w.getnframes())
        seconds_per_bar = 4 * 60.0 / tempo
        result = {}
        for name, (first, last) in sections.items():
            a = int(first * seconds_per_bar * rate) * 2 * channels
            b = int(last * seconds_per_bar * rate) * 2 * channels
            result[name] = loudness(lib, pcm[a:b], channels, rate)
        print("%-16s %s  sabi-A %+.1f LU" % (os.path.basename(song), "  ".join(
            "%s %.1f" % (k, v) for k, v in result.items()), result["sabi"] - result["A"]))


if __name__ == "__main__":
    main()
