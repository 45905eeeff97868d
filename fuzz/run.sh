#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build for a while each and says what they
# did. A target that finds something stops; its input is kept under
# BUILD/fuzz/findings/<target>/ and the run fails.
#
#   fuzz/run.sh BUILD SECONDS [PARALLEL] [TARGET...]
#
# New inputs go to BUILD/fuzz/corpus/<target>/; the committed seeds in
# fuzz/corpus/<target>/ are read and never written.
set -uo pipefail

build=$1
seconds=$2
parallel=${3:-1}
shift $(($# >= 3 ? 3 : $#))
here=$(cd "$(dirname "$0")" && pwd)

targets=("$@")
if ((${#targets[@]} == 0)); then
  for bin in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$bin" | sed 's/^fuzz_//')"); done
fi

run_one() {
  local t=$1
  local work=$build/fuzz/corpus/$t findings=$build/fuzz/findings/$t log=$build/fuzz/logs/$t.log
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  local started=$SECONDS
  "$build/tovi-env" "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "$here/corpus/$t" >"$log" 2>&1
  local rc=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-18s %s  executions %-10s %ss  (log %s)\n' "$t" \
    "$([ $rc -eq 0 ] && echo ok || echo FOUND)" "${runs:-?}" "$((SECONDS - started))" "$log"
  return $rc
}

failed=0
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
