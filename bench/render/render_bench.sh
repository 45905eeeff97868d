#!/usr/bin/env bash
# `tovilane render` side by side with the command lines a user would reach
# for on the same accompaniment, interleaved five times per song: FluidSynth
# fast-rendering it with FluidR3_GM (default settings, and with four cores)
# and TiMidity++ writing a WAV. Prints the median wall time, CPU time (user +
# system) and peak RSS of each, and each as a ratio against FluidSynth's
# default run.
#
#   bench/render/render_bench.sh [BUILD]
#
# Songs: the default song, the busiest sample (most notes a second in its
# accompaniment) and the longest song the format allows (the four-verse
# sample at tempo 40, about seven minutes), composed here.
# CORES=0 or CORES=0,1 runs every command under taskset on those cores.
# Needs fluidsynth, fluid-soundfont-gm, timidity and midicsv (not part of
# `make test`).
set -euo pipefail
build=$(realpath "${1:-build}")
env=$build/tovi-env
tovilane=$build/cli/tovilane
rounds=${ROUNDS:-5}
sf2=/usr/share/sounds/sf2/FluidR3_GM.sf2
for tool in fluidsynth timidity midicsv; do
  command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
[ -f "$sf2" ] || { echo "$sf2 is missing (fluid-soundfont-gm)" >&2; exit 1; }
pin=()
[ -n "${CORES:-}" ] && pin=(taskset -c "$CORES")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$(dirname "$(realpath "$0")")/../../kit/sample

# The accompaniment a song plays (the guitar score for a guitar-only song).
accompaniment() {  # song.enka folder
  "$env" "$tovilane" scores "$1" -o "$2" >/dev/null
  local guitar
  guitar=$("$env" "$tovilane" info --json "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["guitarOnly"])')
  if [ "$guitar" != 0 ]; then echo "$2/guitar.mid"; else echo "$2/accompaniment.mid"; fi
}

notes_per_second() {  # file.mid
  midicsv "$1" | python3 -c '
import sys
notes = 0; last = 0; division = 480; tempo = 500000
for line in sys.stdin:
    f = [x.strip() for x in line.split(",")]
    if f[2] == "Header": division = int(f[5])
    if f[2] == "Tempo": tempo = int(f[3])
    if f[2] == "Note_on_c" and int(f[5]) > 0: notes += 1
    last = max(last, int(f[1]))
print(notes / max(1e-9, last / division * tempo / 1e6))'
}

songs=()
cp "$build/data/sample/tovilane.enka" "$work/default.enka"
songs+=(default)
busiest=""; best=0
for s in "$build"/data/sample/*.enka; do
  n=$(basename "$s" .enka)
  cp "$s" "$work/$n.enka"
  mid=$(accompaniment "$work/$n.enka" "$work/mid-$n")
  rate=$(notes_per_second "$mid")
  if python3 -c "import sys; sys.exit(0 if $rate > $best else 1)"; then best=$rate; busiest=$n; fi
done
[ "$busiest" != tovilane ] && songs+=("$busiest")
sed 's/^tempo: .*/tempo: 40/' "$src/touge.txt" > "$work/long.txt"
"$env" "$tovilane" compose "$work/long.txt" -o "$work/long.enka" --data "$build/data" >/dev/null
songs+=(long)

measure() {  # out-file command...  -> "wall cpu kb"
  local out=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "${pin[@]}" "$@" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  read -r wall user sys kb < "$work/time"
  echo "$wall $(python3 -c "print($user + $sys)") $kb" >> "$out"
}

median() {  # file column
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'
}

printf '%-10s %-22s %8s %8s %9s %7s %7s %7s\n' song command wall_s cpu_s peak_MiB wall_x cpu_x rss_x
for song in "${songs[@]}"; do
  f=$work/$song.enka
  mid=$(accompaniment "$f" "$work/mid-$song")
  rm -f "$work"/r-*
  for ((i = 0; i < rounds; i++)); do
    measure "$work/r-tovilane" "$env" "$tovilane" render "$f" -o "$work/ours.wav"
    measure "$work/r-fluidsynth" fluidsynth -ni -q -F "$work/fs.wav" -r 44100 "$sf2" "$mid"
    measure "$work/r-fluidsynth4" fluidsynth -ni -q -o synth.cpu-cores=4 -F "$work/fs4.wav" -r 44100 "$sf2" "$mid"
    measure "$work/r-timidity" timidity -Ow -o "$work/tim.wav" "$mid"
  done
  seconds=$(python3 -c "import wave;w=wave.open('$work/ours.wav');print(round(w.getnframes()/w.getframerate()))")
  base_wall=$(median "$work/r-fluidsynth" 1); base_cpu=$(median "$work/r-fluidsynth" 2); base_kb=$(median "$work/r-fluidsynth" 3)
  for cmd in tovilane fluidsynth fluidsynth4 timidity; do
    wall=$(median "$work/r-$cmd" 1); cpu=$(median "$work/r-$cmd" 2); kb=$(median "$work/r-$cmd" 3)
    case $cmd in
      tovilane) label="tovilane render";; fluidsynth) label="fluidsynth -F";;
      fluidsynth4) label="fluidsynth -F 4 cores";; timidity) label="timidity -Ow";;
    esac
    python3 -c "print('%-10s %-22s %8.2f %8.2f %9.1f %7.2f %7.2f %7.2f' % ('$song', '$label', $wall, $cpu, $kb/1024, $wall/$base_wall, $cpu/$base_cpu, $kb/$base_kb))"
  done
  echo "           ($seconds s of audio; medians of $rounds interleaved runs${CORES:+, cores $CORES})"
done
