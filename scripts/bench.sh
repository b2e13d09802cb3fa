#!/usr/bin/env bash
# ./scripts/bench.sh NAME: builds bench/NAME and runs it; its last line reads "NAME: <figure> <unit>".
set -euo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: $0 NAME [arguments]" >&2
  ls "$(dirname "${BASH_SOURCE[0]}")/../bench" | sed -n 's/\.cpp$//p' >&2
  exit 2
fi
name="$1"; shift
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
setup_all --target "bench_$name"
export QT_QPA_PLATFORM=offscreen
exec "$BUILD_DIR/bench/bench_$name" "$@"
