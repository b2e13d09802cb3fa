#!/usr/bin/env bash
# usage: desktop_entry_test.sh SOURCE_DIR
# The desktop entry written at install starts the launcher of any prefix: quotes, backquotes, dollars,
# and spaces in the prefix reach the launcher as the one path they are; a prefix with a
# line break, a % (a field code to desktops) or a backslash (a folder separator to the install) is refused with a message and no entry.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

write_entry() {  # PREFIX
  cmake -DCMAKE_INSTALL_PREFIX="$1" -DKESTROVAN_DESKTOP_TEMPLATE="$source_dir/host/desktop/kestrovan.desktop.in" \
    -P "$source_dir/cmake/KestrovanDesktopEntry.cmake"
}

for prefix in "$work/plain" "$work/sp ace" "$work/q\"uote" "$work/back\`tick\`" "$work/dol\$HOME" \
              "$work/all \" \` \$ '\$(true)' ; & |"; do
  echo "prefix: $prefix"
  mkdir -p "$prefix/bin"
  marker="$work/launched"
  rm -f "$marker"
  printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" > "%s"\n' "$marker" >"$prefix/bin/kestrovan"
  chmod +x "$prefix/bin/kestrovan"
  write_entry "$prefix" >"$work/entry.log" 2>&1 || { cat "$work/entry.log"; fail "writing the entry for $prefix"; }
  entry="$prefix/share/applications/kestrovan.desktop"
  [ -f "$entry" ] || fail "no entry for $prefix"
  if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry" || fail "desktop-file-validate for $prefix"; fi
  if command -v gio >/dev/null; then
    clip="$work/clip one.mp4"
    : >"$clip"
    gio launch "$entry" "$clip" || fail "gio launch for $prefix"
    for _ in $(seq 1 100); do [ -s "$marker" ] && break; sleep 0.05; done
    expected=$(printf '%s\n%s' "$prefix/bin/kestrovan" "$clip")
    [ "$(cat "$marker" 2>/dev/null)" = "$expected" ] ||
      fail "the entry for $prefix started: $(cat "$marker" 2>/dev/null) (Exec line: $(grep ^Exec= "$entry"))"
  else
    # Without a desktop launcher at hand, the plain prefix at least reads back as written.
    [ "$prefix" != "$work/plain" ] || grep -qx "Exec=\"$prefix/bin/kestrovan\" %F" "$entry" || fail "plain Exec line"
  fi
done

for broken in "$work/line
break:line break" "$work/a %f b:holds a %" "$work/back\\slash:holds a backslash"; do
  prefix=${broken%%:*}
  if write_entry "$prefix" >"$work/entry.log" 2>&1; then fail "the prefix $prefix was accepted"; fi
  grep -q "${broken#*:}" "$work/entry.log" || { cat "$work/entry.log"; fail "no message for $prefix"; }
  [ ! -e "$prefix/share/applications/kestrovan.desktop" ] || fail "an entry was written for $prefix"
done
echo "desktop entry: ok"
