#!/usr/bin/env bash
# usage: install_tree_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }

tree="$prefix/lib/kestrovan"
[ -x "$tree/bin/kestrovan" ] || fail "no editor in the tree"
[ -f "$tree/share/kestrovan/install-tree" ] || fail "no install-tree marker"
[ -x "$tree/libexec/kestrovan/kestrovan-update-helper" ] || fail "no update helper"
# The tree holds the editor alone, so the updater may replace it whole; the prefix is never replaced.
for entry in "$tree"/*; do
  case "$(basename "$entry")" in bin|lib|libexec|share) ;; *) fail "unexpected $(basename "$entry") in the tree" ;; esac
done
[ "$(ls -A "$tree/share")" = kestrovan ] || fail "the tree's share/ holds more than kestrovan/"

launcher="$prefix/bin/kestrovan"
[ -x "$launcher" ] || fail "no launcher"
entry="$prefix/share/applications/kestrovan.desktop"
[ -f "$entry" ] || fail "no desktop entry"
grep -qx "Exec=\"$launcher\" %F" "$entry" || fail "the entry does not start the launcher: $(grep ^Exec "$entry")"
grep -qx "Icon=kestrovan" "$entry" || fail "the entry names no icon"
grep -q "^MimeType=.*video/mp4;" "$entry" || fail "the entry opens no MP4"
[ -f "$prefix/share/icons/hicolor/scalable/apps/kestrovan.svg" ] || fail "no icon"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry" || fail "desktop-file-validate"; fi

# The installed editor starts from the launcher on a fresh home and quits with status 0 on SIGTERM.
home="$work/home"
mkdir -p "$home"
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  XDG_STATE_HOME="$home/state" QT_QPA_PLATFORM=offscreen KESTROVAN_SERVER_URL=http://127.0.0.1:9 \
  KESTROVAN_CRASH_DSN=http://key@127.0.0.1:9/1 "$launcher" >"$work/editor.log" 2>&1 &
editor=$!
for _ in $(seq 1 120); do
  grep -q "Kestrovan started" "$work/editor.log" && break
  kill -0 "$editor" 2>/dev/null || break
  sleep 0.25
done
grep -q "Kestrovan started" "$work/editor.log" || { cat "$work/editor.log"; fail "the installed editor did not start"; }
sleep 1
kill -TERM "$editor"
status=0
wait "$editor" || status=$?
[ "$status" -eq 0 ] || { tail -n 20 "$work/editor.log"; fail "the installed editor ended with status $status"; }

# An update: a staged copy of the tree whose editor tells it was started. The helper waits for a
# parent that has already gone, swaps the trees and relaunches.
staging="$work/updates/staging-1"
mkdir -p "$staging"
cp -a "$tree" "$staging/kestrovan"
printf '#!/bin/sh\necho relaunched > "%s"\n' "$work/relaunched" >"$staging/kestrovan/bin/kestrovan"
echo v2 >"$staging/kestrovan/share/kestrovan/version.txt"
sh -c 'exit 0' & gone=$!
wait "$gone"
"$tree/libexec/kestrovan/kestrovan-update-helper" "$gone" "$staging/kestrovan" "$tree" "$work/helper.log" ||
  { cat "$work/helper.log"; fail "the helper failed"; }
[ "$(cat "$tree/share/kestrovan/version.txt")" = v2 ] || fail "the tree was not replaced"
[ -f "$tree/share/kestrovan/install-tree" ] || fail "the new tree lost its marker"
for _ in $(seq 1 40); do [ -f "$work/relaunched" ] && break; sleep 0.25; done
[ -f "$work/relaunched" ] || fail "the new editor was not started"
[ "$(ls -A "$prefix/lib")" = kestrovan ] || fail "leftovers beside the tree: $(ls -A "$prefix/lib")"
[ -x "$launcher" ] && [ -f "$entry" ] || fail "the swap touched what lies outside the tree"
echo "install tree and update swap: ok"
