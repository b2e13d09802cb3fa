#!/usr/bin/env bash
# ./scripts/bench.sh NAME: builds the benchmark program and runs bench/NAME; its last line reads
# "NAME: <figure> <unit>".
set -euo pipefail
bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../bench" && pwd)"
list_benchmarks() { ls "$bench_dir" | sed -n 's/\.cpp$//p' | grep -vx bench_main; }
if [[ $# -lt 1 ]]; then
  echo "usage: $0 NAME [arguments]" >&2
  list_benchmarks >&2
  exit 2
fi
name="$1"; shift
if [[ "$name" == bench_main || ! -f "$bench_dir/$name.cpp" ]]; then
  echo "no benchmark named '$name'; the benchmarks are:" >&2
  list_benchmarks >&2
  exit 2
fi
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
setup_all --target kestrovan_bench
export QT_QPA_PLATFORM=offscreen
exec "$BUILD_DIR/bench/kestrovan_bench" "$name" "$@"
