#!/usr/bin/env bash
# ./scripts/fuzz.sh NAME SECONDS: builds the libFuzzer program of one reader and searches for SECONDS.
# ./scripts/fuzz.sh all SECONDS: every program in turn; the last line reads
# "fuzz: <total runs> runs, <crashes> crashes". Each run starts from the target's seeds, the kept
# findings (tests/fuzz/regressions/NAME) and what earlier runs here found (build-fuzz/corpus/NAME).
# A finding is written to build-fuzz/findings/NAME/; keep it under tests/fuzz/regressions/NAME/ once
# mended, so that every build replays it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
fuzz_dir="$ROOT/tests/fuzz"
list_targets() { ls "$fuzz_dir/targets" | sed -n 's/\.cpp$//p'; }
if [[ $# -lt 2 || ! "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 NAME|all SECONDS" >&2
  list_targets >&2
  exit 2
fi
name="$1"
seconds="$2"
if [[ "$name" != all && ! -f "$fuzz_dir/targets/$name.cpp" ]]; then
  echo "no fuzz target named '$name'; the targets are:" >&2
  list_targets >&2
  exit 2
fi
targets=("$name")
[[ "$name" == all ]] && mapfile -t targets < <(list_targets)

fuzz_build="${KESTROVAN_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
# Several long searches side by side: build once, then start each with KESTROVAN_FUZZ_SKIP_BUILD=1 so
# that no two builds run in one folder at once.
if [[ -z "${KESTROVAN_FUZZ_SKIP_BUILD:-}" ]]; then
  # The programs link the regular build's libraries.
  setup_all --target kestrovan_app kestrovan_host
  if [[ ! -f "$fuzz_build/build.ninja" ]]; then
    CC=clang-14 CXX=clang++-14 cmake -S "$fuzz_dir" -B "$fuzz_build" -G Ninja -DKESTROVAN_BUILD_DIR="$BUILD_DIR"
  fi
  cmake --build "$fuzz_build" ${KESTROVAN_JOBS:+-j "$KESTROVAN_JOBS"} --target "${targets[@]/#/fuzz_}"
fi

# Camera files and GPX tracks reach the sizes where amplification and quadratic scans show.
max_len_of() {
  case "$1" in
    mp4_boxes | insta360_trailer | container_probes | gpx) echo 1048576 ;;
    *) echo 262144 ;;
  esac
}

export QT_QPA_PLATFORM=offscreen
# Qt keeps caches for the life of the process, which a per-input leak check would report.
export ASAN_OPTIONS="detect_leaks=0:detect_odr_violation=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
total_runs=0
crashes=0
for target in "${targets[@]}"; do
  program="$fuzz_build/fuzz_$target"
  corpus="$fuzz_build/corpus/$target"
  seeds="$fuzz_build/seeds/$target"
  findings="$fuzz_build/findings/$target"
  kept="$fuzz_dir/regressions/$target"
  mkdir -p "$corpus" "$findings" "$kept"
  rm -rf "$seeds"
  KESTROVAN_FUZZ_WRITE_SEEDS="$seeds" "$program" >/dev/null 2>&1
  dict=()
  [[ -f "$fuzz_dir/dictionaries/$target.dict" ]] && dict=(-dict="$fuzz_dir/dictionaries/$target.dict")
  log="$fuzz_build/$target.log"
  status=0
  "$program" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -max_len="$(max_len_of "$target")" -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" \
    "$corpus" "$seeds" "$kept" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  runs=${runs:-0}
  total_runs=$((total_runs + runs))
  if ((status != 0)); then
    crashes=$((crashes + 1))
    echo "$target: FINDING after $runs runs (exit $status); input in $findings/, log in $log"
    grep -m 8 -E "ERROR|SUMMARY|runtime error|broken promise|Test unit written" "$log" || true
  else
    echo "$target: $runs runs, ${speed:-0} runs/s, no finding"
  fi
done
echo "fuzz: $total_runs runs, $crashes crashes"
((crashes == 0))
