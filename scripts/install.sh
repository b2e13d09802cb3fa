#!/usr/bin/env bash
# Builds the editor and installs it as a desktop program: ./scripts/install.sh [PREFIX] (default
# ~/.local). The editor's tree goes to PREFIX/lib/kestrovan (the tree updates replace), a launcher
# to PREFIX/bin/kestrovan and the desktop entry with its icon to PREFIX/share.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
prefix="${1:-$HOME/.local}"
setup_all --target kestrovan
cmake --install "$BUILD_DIR" --prefix "$prefix"
echo "Installed Kestrovan in $prefix: start it from the application menu or with $prefix/bin/kestrovan"
