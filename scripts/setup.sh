#!/usr/bin/env bash
# Shared set-up of run.sh, test.sh and bench.sh: installs the missing Debian packages,
# installs the telemetry tool's and the title fonts' npm packages, configures and builds. Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KESTROVAN_BUILD_DIR:-$ROOT/build}"

PACKAGES=(
  cmake ninja-build ccache mold g++ pkg-config
  qt6-base-dev qt6-multimedia-dev qt6-svg-dev qcoro-qt6-dev
  libmpv-dev ffmpeg libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev procps pulseaudio libpulse-dev
  qt6-httpserver-dev qt6-websockets-dev libsodium-dev zlib1g-dev openssl ca-certificates
  python3 nodejs npm fonts-dejavu-core fonts-dejavu-extra
  fonts-inter fonts-bebas-neue fonts-jetbrains-mono fonts-league-spartan fonts-comic-neue
  fonts-material-design-icons-iconfont
  clang-14 libclang-rt-14-dev
)

install_missing_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  # A machine may carry its own node and npm outside Debian's packages; those serve as well.
  if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
    local filtered=()
    for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
    missing=("${filtered[@]}")
  fi
  ((${#missing[@]} == 0)) && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_node_packages() {
  # The telemetry tool's packages, and the title fonts the build unpacks into share/kestrovan/fonts.
  local folder
  for folder in "$ROOT/tools/telemetry" "$ROOT/fonts"; do
    [[ -f "$folder/package-lock.json" ]] || continue
    # npm ci only when the lock file changed since the last install.
    local stamp="$folder/node_modules/.kestrovan-lock-stamp"
    if [[ ! -f "$stamp" ]] || ! cmp -s "$folder/package-lock.json" "$stamp"; then
      (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
      cp "$folder/package-lock.json" "$stamp"
    fi
  done
}

configure_and_build() {
  export CCACHE_BASEDIR="$ROOT"
  # Paths below the tree are hashed relative to it, and the build folder is left out of the hash, so a
  # second clone or worktree of the project reuses what the first one compiled.
  export CCACHE_NOHASHDIR=1
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  # The test programs share a precompiled header; ccache caches what includes it only when told that
  # the header's macros and time stamps need not be compared.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
  # The whole tree with its tests needs more than ccache's default 5 GB to stay cached between builds.
  if command -v ccache >/dev/null; then ccache --max-size=12G >/dev/null 2>&1 || true; fi
  if [[ ! -f "$BUILD_DIR/build.ninja" ]]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  # KESTROVAN_WHOLE_TEST_PROGRAMS names test programs ctest runs whole (one process each) instead of
  # case by case, e.g. "widgets_tests host_tests"; set to empty, every program runs case by case again.
  if [[ -n "${KESTROVAN_WHOLE_TEST_PROGRAMS+set}" ]]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" "-DKESTROVAN_WHOLE_TEST_PROGRAMS=${KESTROVAN_WHOLE_TEST_PROGRAMS// /;}" >/dev/null
  fi
  # KESTROVAN_JOBS caps build parallelism on a shared machine; the default is every core.
  cmake --build "$BUILD_DIR" ${KESTROVAN_JOBS:+-j "$KESTROVAN_JOBS"} "$@"
}

setup_all() {
  install_missing_packages
  install_node_packages
  configure_and_build "$@"
}
