#!/usr/bin/python3
"""Measures the singing voice the way a listener's tools would.

    tools/voicecheck/voicecheck.py --build build [--dic FILE] [--json OUT]

Sings sustained vowels with `tovilane sing` and renders the voice of every
sample song with `tovi-voicedump`, then measures them independently of the
engine's own bookkeeping: pitch by autocorrelation, jitter and shimmer from
the waveform's periods, harmonics-to-noise ratio, high-band energy, vowel
identity from the first two formants (LPC), vowel onsets against the mora
markers, voicing inside geminate closures (in the voice before the echo,
and with it), sample steps at the echo's
block boundaries, note pitch and phrase onsets. Prints every figure as
JSON (a line per song on stderr as it goes) and, with --json, writes it.

Needs the build's `tovilane`, `tovi-voicedump` and data kit, and numpy.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 16000
VOWELS = "AIUEO"
REFERENCE_PITCHES = (131, 196, 262)
UNVOICED = {"k", "kY", "t", "p", "pY", "s", "sH", "cH", "tS", "h", "hY", "f"}


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)


# --- pitch and voicing -------------------------------------------------------

def autocorr_f0(x, fmin=60.0, fmax=500.0):
    """F0 of a short stretch and the normalised autocorrelation peak."""
    x = x - x.mean()
    n = len(x)
    if n < RATE / fmin * 2 or not np.any(x):
        return 0.0, 0.0
    w = np.hanning(n)
    spectrum = np.fft.rfft(x * w, 2 * n)
    r = np.fft.irfft(np.abs(spectrum) ** 2)[:n]
    rw = np.fft.irfft(np.abs(np.fft.rfft(w, 2 * n)) ** 2)[:n]
    r = r / np.maximum(rw, 1e-9)
    r = r / r[0]
    lo, hi = int(RATE / fmax), min(int(RATE / fmin), n // 2)
    lag = lo + int(np.argmax(r[lo:hi]))
    # Prefer the shortest lag near the best one (avoid octave errors), but
    # only when it is nearly as good: a close vowel whose first formant sits
    # near the second harmonic (I or U at 147 Hz) correlates at half the
    # period 0.91 times as well as at the period.
    for div in (5, 4, 3, 2):
        cand = int(round(lag / div))
        if cand >= lo:
            a, b = max(lo, cand - 2), cand + 3
            c = a + int(np.argmax(r[a:b]))
            if r[c] > 0.95 * r[lag]:
                lag = c
                break
    if 1 <= lag < n - 1:
        y0, y1, y2 = r[lag - 1], r[lag], r[lag + 1]
        d = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2) if (y0 - 2 * y1 + y2) != 0 else 0.0
        peak = y1 - 0.25 * (y0 - y2) * d
        return RATE / (lag + d), float(min(peak, 0.999999))
    return RATE / lag, float(r[lag])


def voicing_track(x, hop_ms=2.0, win_ms=40.0):
    """Per hop: (time ms, voiced?) from energy and periodicity."""
    hop, win = int(RATE * hop_ms / 1000), int(RATE * win_ms / 1000)
    rms_all = np.sqrt(np.mean(x[np.abs(x) > 0] ** 2)) if np.any(x) else 1.0
    times, voiced = [], []
    for start in range(0, len(x) - win, hop):
        seg = x[start:start + win]
        rms = np.sqrt(np.mean(seg ** 2))
        v = False
        if rms > 0.05 * rms_all:
            f0, peak = autocorr_f0(seg, 60, 500)
            # Low-band energy share: fricative noise is high, voicing low.
            spectrum = np.abs(np.fft.rfft(seg * np.hanning(win))) ** 2
            freqs = np.fft.rfftfreq(win, 1 / RATE)
            low = spectrum[freqs < 1500].sum() / max(spectrum.sum(), 1e-9)
            v = peak > 0.55 and low > 0.5
        times.append((start + win / 2) * 1000 / RATE)
        voiced.append(v)
    return np.array(times), np.array(voiced)


# --- sustained vowels ------------------------------------------------------

def lowpass(x, hz):
    spectrum = np.fft.rfft(x)
    spectrum[np.fft.rfftfreq(len(x), 1 / RATE) > hz] = 0
    return np.fft.irfft(spectrum, len(x))


def periods(x, f0):
    """Glottal periods by peak picking at the known F0 on the signal below
    1.5 kHz (breath noise above it would move the peaks): lengths (samples)
    and peak-to-peak amplitudes of consecutive cycles."""
    x = lowpass(x, 1500)
    t0 = RATE / f0
    peaks = []
    i = int(np.argmax(x[: int(1.5 * t0)]))
    while i + 1.5 * t0 < len(x):
        a, b = int(i + 0.7 * t0), int(i + 1.3 * t0)
        j = a + int(np.argmax(x[a:b]))
        if 1 <= j < len(x) - 1:
            y0, y1, y2 = x[j - 1], x[j], x[j + 1]
            den = y0 - 2 * y1 + y2
            frac = 0.5 * (y0 - y2) / den if den != 0 else 0.0
        else:
            frac = 0.0
        peaks.append(j + frac)
        i = j
    peaks = np.array(peaks)
    lengths = np.diff(peaks)
    amps = np.array([x[int(peaks[k]):int(peaks[k + 1])].max() - x[int(peaks[k]):int(peaks[k + 1])].min()
                     for k in range(len(peaks) - 1)])
    return lengths, amps


def hnr_db(x, f0):
    t0 = RATE / f0
    win = int(6 * t0)
    values = []
    for start in range(0, len(x) - win, win // 2):
        _, r = autocorr_f0(x[start:start + win], f0 * 0.8, f0 * 1.25)
        if 0 < r < 1:
            values.append(10 * np.log10(r / (1 - r)))
    return float(np.median(values)) if values else float("nan")


def band_db(x, lo, hi):
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    freqs = np.fft.rfftfreq(len(x), 1 / RATE)
    return 10 * np.log10(spectrum[(freqs >= lo) & (freqs < hi)].sum() / spectrum.sum())


def formants(x, order=10):
    """F1, F2 (Hz) of a stretch from the roots of its LPC polynomial, on the
    band below 4 kHz resampled to 8 kHz."""
    x = lowpass(x, 3800)[::2]
    rate = RATE / 2
    x = np.append(x[0], x[1:] - 0.94 * x[:-1]) * np.hamming(len(x))
    r = np.correlate(x, x, "full")[len(x) - 1:len(x) + order]
    if r[0] <= 0:
        return None
    a = np.zeros(order + 1)
    a[0] = 1.0
    err = r[0]
    for i in range(1, order + 1):  # Levinson-Durbin
        k = -(r[i] + np.dot(a[1:i], r[i - 1:0:-1])) / err
        a[1:i + 1] = a[1:i + 1] + k * np.append(a[1:i][::-1], 1.0)
        err *= 1 - k * k
    roots = [z for z in np.roots(a) if z.imag > 0]
    cands = []
    for z in roots:
        f = np.angle(z) * rate / (2 * np.pi)
        bw = -np.log(abs(z)) * rate / np.pi
        if 150 < f < 3800 and bw < 500:
            cands.append(f)
    cands.sort()
    return (cands[0], cands[1]) if len(cands) >= 2 else None


def stretch_formants(x):
    """Median F1/F2 over 30-ms windows of a stretch."""
    win = int(0.03 * RATE)
    f = [formants(x[s:s + win]) for s in range(0, len(x) - win, win // 2)]
    f = [v for v in f if v]
    if not f:
        return None
    return float(np.median([v[0] for v in f])), float(np.median([v[1] for v in f]))


def sing(tovilane, env, dic, text, pitch, ms, out):
    cmd = [env, tovilane, "sing", text, "--pitch", str(pitch), "--mora-ms", str(ms), "-o", out]
    if dic:
        cmd += ["--dic", dic]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return read_wav(out)


def sustained(args, tmp):
    results = {}
    for pitch in (110, 165, 300):
        # A held note of a second, about a quarter note of the sample songs.
        x = sing(args.tovilane, args.env, args.dic, "ア", pitch, 1000, os.path.join(tmp, "a.wav"))
        voiced = np.nonzero(np.abs(x) > 0.05 * np.abs(x).max())[0]
        start = voiced[0]
        # After the onset and before the vibrato that starts at 500 ms.
        seg = x[start + int(0.12 * RATE):start + int(0.48 * RATE)]
        f0, _ = autocorr_f0(seg[:int(0.1 * RATE)])
        lengths, amps = periods(seg, f0)
        results[pitch] = {
            "f0Hz": round(RATE / lengths.mean(), 2),
            "pitchErrorPct": round(100 * abs(f0 / pitch - 1), 2),
            "jitterPct": round(100 * np.mean(np.abs(np.diff(lengths))) / lengths.mean(), 3),
            "shimmerPct": round(100 * np.mean(np.abs(np.diff(amps))) / amps.mean(), 3),
            "hnrDb": round(hnr_db(seg, f0), 1),
            "band5k5to8kDb": round(band_db(seg, 5500, 8000), 1),
        }
    # References for vowel identity at three pitches across the songs' range:
    # a formant estimate leans towards the nearest harmonic, so a vowel is
    # compared with references sung near its own pitch.
    refs = {}
    for pitch in REFERENCE_PITCHES:
        refs[pitch] = {}
        for v, kana in zip(VOWELS, "アイウエオ"):
            x = sing(args.tovilane, args.env, args.dic, kana, pitch, 800, os.path.join(tmp, "v.wav"))
            voiced = np.nonzero(np.abs(x) > 0.05 * np.abs(x).max())[0]
            refs[pitch][v] = stretch_formants(x[voiced[0] + int(0.1 * RATE):voiced[0] + int(0.45 * RATE)])
    return results, refs


# --- sample songs ----------------------------------------------------------

def vowel_onset(times, voiced, marker, before=250.0, after=250.0, run=10):
    """The voicing onset nearest `marker` that follows an unvoiced stretch:
    `run` hops unvoiced before it and voiced after it."""
    best = None
    idx = np.nonzero((times > marker - before) & (times < marker + after))[0]
    for i in idx:
        if i < run or i + run > len(voiced):
            continue
        if voiced[i] and not voiced[i - run:i].any() and voiced[i:i + run].all():
            if best is None or abs(times[i] - marker) < abs(best - marker):
                best = times[i]
    return best


def song_figures(dump, x, refs, dry):
    times, voiced = voicing_track(x)
    moras = dump["moras"]
    out = {}
    # Vowel onsets after unvoiced consonants, by consonant.
    onsets = {}
    for m in moras:
        p = m["phonemes"]
        if len(p) == 2 and p[0] in UNVOICED:
            t = vowel_onset(times, voiced, m["startMs"])
            if t is not None:
                onsets.setdefault(p[0], []).append(t - m["startMs"])
    out["vowelOnsetMs"] = {c: {"median": round(float(np.median(v)), 1), "worst": round(float(max(v, key=abs)), 1),
                               "n": len(v)} for c, v in sorted(onsets.items())}
    # Geminate closures: voicing inside a closure mora before a consonant,
    # in the singer's own voice (before the echo) and in the stream. The
    # echo's tail, 6 dB down every 32 ms, keeps the vowel before a closure
    # audible well into it (up to a third of the shortest one) after the
    # singer has stopped.
    dry_times, dry_voiced = voicing_track(dry)
    for key, (t, v) in (("closureVoicedPct", (dry_times, dry_voiced)),
                        ("closureVoicedWithEchoPct", (times, voiced))):
        closures = []
        for a, b in zip(moras, moras[1:]):
            if a["phonemes"] == ["Q"] and len(b["phonemes"]) == 2:
                sel = (t >= a["startMs"]) & (t < a["endMs"])
                if sel.any():
                    closures.append(float(v[sel].mean()))
        out[key] = [round(100 * c, 1) for c in closures]
    # Vowel identity.
    right = total = 0
    for m in moras:
        v = m["phonemes"][-1] if m["phonemes"] else ""
        if v not in VOWELS or m["endMs"] - m["startMs"] < 150:
            continue
        a = m["startMs"] + 0.3 * (m["endMs"] - m["startMs"])
        b = m["startMs"] + 0.7 * (m["endMs"] - m["startMs"])
        f = stretch_formants(x[int(a * RATE / 1000):int(b * RATE / 1000)])
        if not f:
            continue
        mid = 0.5 * (a + b)
        sung = [n["targetHz"] for n in dump["notes"] if n["startMs"] <= mid < n["startMs"] + n["durationMs"]]
        pitch = min(REFERENCE_PITCHES, key=lambda p: abs(np.log(p / sung[-1]))) if sung else 196
        ref = refs[pitch]
        guess = min(ref, key=lambda k: (np.log(f[0] / ref[k][0])) ** 2 + (np.log(f[1] / ref[k][1])) ** 2)
        right += guess == v
        total += 1
    out["vowelsRightPct"] = round(100.0 * right / max(total, 1), 1)
    out["vowelsClassified"] = total
    # Echo block boundaries: the step at each block start (and one delay on)
    # against the largest step elsewhere within 40 ms. The steepest edge of
    # a glottal pulse or a burst of breath noise lands on one now and then
    # (about one point in 1280 is the largest of its 80 ms), so the same test
    # at points 100 samples after each boundary counts what chance gives.
    worse = control = checked = 0
    steps = np.abs(np.diff(x))

    def largest(n):  # the step into sample n against the others within 40 ms
        return steps[n - 1] > np.concatenate([steps[n - 640:n - 2], steps[n + 1:n + 640]]).max()

    for b in range(RATE, len(x) - RATE, RATE):
        for n in (b, b + 512):
            if np.sqrt(np.mean(x[n - 640:n + 640] ** 2)) < 200:
                continue
            checked += 1
            worse += int(largest(n))
            control += int(largest(n + 100))
    out["echoBoundaryStepsWorse"] = worse
    out["echoControlStepsWorse"] = control
    out["echoBoundariesChecked"] = checked
    # Note pitch: the median F0 after the glide and before the vibrato.
    cents = []
    for n in dump["notes"]:
        if n["durationMs"] < 250:
            continue
        a = n["startMs"] + 130
        b = n["startMs"] + min(n["durationMs"], 500) - 20
        if b - a < 60:
            continue
        seg = x[int(a * RATE / 1000):int(b * RATE / 1000)]
        win = int(0.04 * RATE)
        f = [autocorr_f0(seg[s:s + win]) for s in range(0, len(seg) - win, win // 2)]
        f = [v[0] for v in f if v[1] > 0.5]
        if f:
            score_hz = 440.0 * 2 ** ((n["key"] - 24 - 69) / 12)  # the score's own pitch, sung two octaves down
            cents.append(1200 * np.log2(np.median(f) / score_hz))
    cents = np.abs(np.array(cents))
    out["notePitchCents"] = {"median": round(float(np.median(cents)), 1),
                             "p95": round(float(np.percentile(cents, 95)), 1), "n": int(len(cents))}
    # Phrase onsets: the first mora's vowel (the voicing onset after the
    # silence before the phrase) against its marker.
    errors = []
    starts = {round(m["startMs"]): m for m in moras}
    dry_rms = np.sqrt(np.mean(dry[np.abs(dry) > 0] ** 2)) if np.any(dry) else 1.0
    for p in dump["phrases"]:
        m = starts.get(round(p["displayStartMs"]))
        if not m:
            continue
        first = m["phonemes"][0] if m["phonemes"] else ""
        if len(m["phonemes"]) == 2 and first not in UNVOICED:
            continue  # a voiced consonant hides the vowel's onset
        # A phrase sung on from the one before without a breath has no
        # onset: a glide into it only looks like one to the voicing track.
        lo = int(max(0, m["startMs"] - 400) * RATE / 1000)
        quiet = [np.sqrt(np.mean(dry[k:k + 320] ** 2)) < 0.01 * dry_rms
                 for k in range(lo, int(m["startMs"] * RATE / 1000) - 320, 160)]
        if not any(quiet):
            continue
        t = vowel_onset(times, voiced, m["startMs"], 200, 200)
        if t is not None:
            errors.append(t - m["startMs"])
    out["phraseOnsetMs"] = {"worst": round(float(max(errors, key=abs)), 1) if errors else None,
                            "median": round(float(np.median(errors)), 1) if errors else None, "n": len(errors)}
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--dic", help="a voice dictionary other than the build's")
    ap.add_argument("--songs", nargs="*", help="sample songs (default: the build's)")
    ap.add_argument("--json", help="write every figure here")
    ap.add_argument("--wav-dir", help="keep the rendered voices here")
    ap.add_argument("--sustained-only", action="store_true", help="only the sustained vowels")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    args.env = os.path.join(build, "tovi-env")
    args.tovilane = os.path.join(build, "cli", "tovilane")
    dump_tool = os.path.join(build, "tools", "voicecheck", "tovi-voicedump")
    dic = args.dic or os.path.join(build, "data", "dic", "pelund006b.vsd")
    songs = args.songs or sorted(os.path.join(build, "data", "sample", f)
                                 for f in os.listdir(os.path.join(build, "data", "sample")) if f.endswith(".enka"))
    report = {}
    with tempfile.TemporaryDirectory() as tmp:
        report["sustained"], refs = sustained(args, tmp)
        report["vowelReferences"] = {p: {k: [round(v[0]), round(v[1])] for k, v in r.items()}
                                     for p, r in refs.items()}
        report["songs"] = {}
        for song in [] if args.sustained_only else songs:
            name = os.path.splitext(os.path.basename(song))[0]
            copy = os.path.join(tmp, name + ".enka")
            shutil.copy(song, copy)
            wav = os.path.join(args.wav_dir or tmp, name + "-voice.wav")
            dry = os.path.join(args.wav_dir or tmp, name + "-dry.wav")
            dump = json.loads(subprocess.run([args.env, dump_tool, copy, dic, os.path.join(build, "data", "music"), wav,
                                              dry], check=True, capture_output=True, text=True).stdout)
            report["songs"][name] = song_figures(dump, read_wav(wav), refs, read_wav(dry))
            print(name, json.dumps(report["songs"][name]), file=sys.stderr)
    print(json.dumps(report, indent=1, ensure_ascii=False))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1, ensure_ascii=False)


if __name__ == "__main__":
    main()
