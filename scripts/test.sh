#!/usr/bin/env bash
# Installs what is missing, builds everything (benchmarks included) and runs every test through ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
setup_all
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
ctest --output-on-failure -j "${KESTROVAN_JOBS:-$(nproc)}" "$@"
