#!/usr/bin/env bash
# The mix of every sample song as a listener's meter reads it (libebur128,
# bench/render's tovi-loudness): the whole render's integrated loudness and
# true peak, and the voice above the accompaniment while it sings, from the
# voice and the accompaniment rendered on their own by `tovilane render`.
# Also counts samples at full scale in the mix (clipping).
#
#   tools/voicecheck/mixcheck.sh [BUILD] [SONG...]
#
# Needs `cmake --build BUILD --target benchmarks` (tovi-loudness) and numpy.
set -euo pipefail
build=$(realpath "${1:-build}")
shift || true
tovilane=$build/cli/tovilane
loudness=$build/bench/render/tovi-loudness
[ -x "$loudness" ] || { echo "$loudness is missing: build the benchmarks" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
songs=("$@")
[ ${#songs[@]} -gt 0 ] || songs=("$build"/data/sample/*.enka)
for song in "${songs[@]}"; do
    name=$(basename "$song" .enka)
    # Loading may rewrite a song: each render works on its own copy.
    for part in mix voice accompaniment; do
        cp "$song" "$work/$name-$part.enka"
    done
    "$build/tovi-env" "$tovilane" render "$work/$name-mix.enka" -o "$work/mix.wav" >/dev/null 2>&1 &
    "$build/tovi-env" "$tovilane" render --voice-only "$work/$name-voice.enka" -o "$work/voice.wav" \
        >/dev/null 2>&1 &
    "$build/tovi-env" "$tovilane" render --accompaniment-only "$work/$name-accompaniment.enka" \
        -o "$work/accompaniment.wav" >/dev/null 2>&1 &
    wait
    clipped=$(/usr/bin/python3 -c '
import sys, wave, numpy as np
with wave.open(sys.argv[1]) as w:
    x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
print(int(np.count_nonzero((x >= 32767) | (x <= -32768))))' "$work/mix.wav")
    printf '%-14s %s  clipped samples %s\n' "$name" \
        "$("$loudness" "$work/mix.wav" "$work/voice.wav" "$work/accompaniment.wav")" "$clipped"
done
