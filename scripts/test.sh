#!/usr/bin/env bash
# Installs what is missing, builds everything (benchmarks included) and runs every test through ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
started=$SECONDS
setup_all
built=$SECONDS
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
status=0
ctest --output-on-failure -j "${KESTROVAN_JOBS:-$(nproc)}" "$@" || status=$?
finished=$SECONDS
minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
echo "Set-up and build took $(minutes $((built - started))), the tests $(minutes $((finished - built)))."
exit $status
