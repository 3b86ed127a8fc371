#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ (the whole tree
# instrumented, with AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each for SECONDS (default 60) with its dictionary, as many at once as half
# the processors (ZEL_FUZZ_JOBS to choose). Then prints per target:
# executions, executions per second, coverage, and crashes.
#
#   scripts/fuzz.sh [--fresh] [SECONDS] [TARGET...]   e.g. scripts/fuzz.sh 600
#                                                          scripts/fuzz.sh 30 fuzz_site_loader
#
# Inputs that add coverage go to build-fuzz/corpus/TARGET, and the run goes on
# from what that folder holds and the committed seeds in fuzz/corpus/TARGET
# (only read). --fresh starts each target from nothing instead: an emptied
# build-fuzz/fresh/TARGET, without the seeds (what a target's dictionary and
# oracle reach on their own). The dictionary is build-fuzz/dict/TARGET.dict,
# joined from the parts fuzz/dict/*.dict the target names in
# fuzz/CMakeLists.txt.
# A crash leaves its input in build-fuzz/crashes/TARGET/ and the report in
# build-fuzz/logs/TARGET.log.
# Replay a crash with: build-fuzz/bin/fuzz-TARGET build-fuzz/crashes/TARGET/crash-...
# ZEL_FUZZ_DIR names another build folder than build-fuzz (e.g. to fuzz a
# second tree while a run goes on).
# Exits 1 when any target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."

fresh=0
if [ "${1:-}" = "--fresh" ]; then
  fresh=1
  shift
fi
seconds=${1:-60}
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz: SECONDS must be a whole number of seconds, not '$seconds'" >&2
  exit 2
fi
scripts/setup.sh --fuzz

dir=${ZEL_FUZZ_DIR:-build-fuzz}
cores=$(nproc)
jobs=${ZEL_FUZZ_JOBS:-$((cores / 2))}
[ "$jobs" -ge 1 ] || jobs=1
buildJobs=$((cores < 8 ? cores : 8))

CC=clang CXX=clang++ cmake -S . -B "$dir" -DZEL_BUILD_FUZZ=ON -DZEL_BUILD_TESTS=OFF \
  -DZEL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$buildJobs" >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for program in "$dir"/bin/fuzz-*; do
    targets+=("${program##*/fuzz-}")
  done
fi
for target in "${targets[@]}"; do
  if [ ! -x "$dir/bin/fuzz-$target" ]; then
    echo "fuzz: no target $target (see $dir/bin/fuzz-*)" >&2
    exit 2
  fi
done

# One target: its own corpus folder first (libFuzzer adds to the first), the
# committed seeds after it. zelcry's one-line refusals are left out of the log.
runTarget() {
  local target=$1
  local corpus="$dir/corpus/$target" crashes="$dir/crashes/$target" log="$dir/logs/$target.log"
  local seeds=("fuzz/corpus/$target")
  if [ "$fresh" -eq 1 ]; then
    corpus="$dir/fresh/$target"
    rm -rf "$corpus"
    seeds=()
  fi
  mkdir -p "$corpus" "$crashes" "$dir/logs"
  local options=()
  [ -f "$dir/dict/$target.dict" ] && options+=(-dict="$dir/dict/$target.dict")
  set +e
  "$dir/bin/fuzz-$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "${options[@]}" "$corpus" "${seeds[@]}" 2>&1 |
    grep -av '^zelcry: ' >"$log"
  echo "${PIPESTATUS[0]}" >"$dir/logs/$target.status"
}

mkdir -p "$dir/logs"
touch "$dir/logs/started"
echo "fuzz: ${#targets[@]} targets for ${seconds}s each$([ "$fresh" -eq 1 ] && echo " from nothing"), $jobs at a time (logs in $dir/logs)"
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  runTarget "$target" &
done
wait

stat() {
  sed -n "s/^stat::$1: *//p" "$2" | tail -1
}

crashed=0
printf '%-22s %12s %9s %7s %7s %8s %s\n' target executions exec/s cov ft corpus crashes
for target in "${targets[@]}"; do
  log="$dir/logs/$target.log"
  status=$(cat "$dir/logs/$target.status")
  last=$(grep -a ' cov: ' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  found=$(find "$dir/crashes/$target" -type f -newer "$dir/logs/started" | wc -l)
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    crashed=1
  fi
  printf '%-22s %12s %9s %7s %7s %8s %s\n' "$target" "$(stat number_of_executed_units "$log")" \
    "$(stat average_exec_per_sec "$log")" "${cov:-?}" "${ft:-?}" "${corp:-?}" \
    "$found$([ "$status" -ne 0 ] && echo " (exit $status, see $log)")"
done
exit "$crashed"
