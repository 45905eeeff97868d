#!/usr/bin/env bash
# Times `tovilane render` of a song (voice and accompaniment, 44.1 kHz
# stereo) beside FluidSynth's own command line fast-rendering the same
# accompaniment with the same instrument collections (unscrambled copies),
# in one run, and prints the real-time factors and peak memory.
#
#   bench/render/render_vs_fluidsynth.sh [BUILD] [SONG]
set -euo pipefail
build=$(realpath "${1:-build}")
song=${2:-$build/data/sample/tovilane.enka}
env=$build/tovi-env
tovilane=$build/cli/tovilane
command -v fluidsynth >/dev/null || { echo "fluidsynth is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$song" "$work/song.enka"
"$env" "$tovilane" scores "$work/song.enka" -o "$work/mid" >/dev/null
guitar=$("$env" "$tovilane" info --json "$work/song.enka" | python3 -c 'import json,sys; print(json.load(sys.stdin)["guitarOnly"])')
midi=$work/mid/accompaniment.mid
[ "$guitar" != 0 ] && midi=$work/mid/guitar.mid

# The song's collection files, in the order the song names them.
mapfile -t files < <("$env" "$tovilane" info --json "$work/song.enka" |
  python3 -c 'import json,sys; [print(f) for f in json.load(sys.stdin).get("instrumentFiles", [])]')
plain=()
for f in "${files[@]}"; do
  out=$work/$(basename "$f" .dl_).dls
  "$env" "$tovilane" unscramble "$build/data/dls/$f" "$out"
  plain+=("$out")
done

measure() {  # label, command...
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  read -r seconds kb < "$work/time"
  echo "$label $seconds $kb"
}

read -r _ ours_s ours_kb < <(measure tovilane "$env" "$tovilane" render "$work/song.enka" -o "$work/ours.wav")
read -r _ fs_s fs_kb < <(measure fluidsynth fluidsynth -ni -q -F "$work/fs.wav" -r 44100 "${plain[@]}" "$midi")
length=$(soxi -D "$work/ours.wav" 2>/dev/null || python3 -c "import wave;w=wave.open('$work/ours.wav');print(w.getnframes()/w.getframerate())")

python3 - "$length" "$ours_s" "$ours_kb" "$fs_s" "$fs_kb" <<'PY'
import sys
length, ours, ours_kb, fs, fs_kb = map(float, sys.argv[1:])
print(f"song length            {length:8.1f} s")
print(f"tovilane render        {ours:8.2f} s  {length/ours:7.1f}x real time  peak {ours_kb/1024:6.1f} MiB")
print(f"fluidsynth -F (accomp) {fs:8.2f} s  {length/fs:7.1f}x real time  peak {fs_kb/1024:6.1f} MiB")
print(f"ratio ours/fluidsynth  {ours/fs:8.2f}  (goal: at most 0.6)")
PY
