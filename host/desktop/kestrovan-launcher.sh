#!/bin/sh
# Starts the editor of the install tree beside this launcher (<prefix>/lib/kestrovan), passing its
# arguments on. An update cut short between its two renames leaves no tree there (or something that
# is no tree, such as a dangling link) and the previous one beside it: that tree's own update helper
# puts it back first, and the editor then starts from the mended tree.
here=$(dirname "$(readlink -f "$0")")
tree="$here/../lib/kestrovan"
if [ -L "$tree" ] || [ ! -d "$tree" ] || [ ! -f "$tree/bin/kestrovan" ]; then
  for previous in "$tree".previous-*; do
    helper="$previous/libexec/kestrovan/kestrovan-update-helper"
    [ -x "$helper" ] || continue
    "$helper" --recover "$tree" && break
  done
fi
exec "$tree/bin/kestrovan" "$@"
