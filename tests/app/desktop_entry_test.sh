#!/usr/bin/env bash
# Checks the desktop entry the build writes: valid by the desktop-entry rules, Chinese and English
# names, Exec naming the built program, our icon present, and installable into a desktop menu the
# way the README says (into a private HOME, never the real one).
# Usage: desktop_entry_test.sh DESKTOP_FILE PROGRAM
set -euo pipefail

entry=$1
program=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ -f "$entry" ] || fail "no desktop entry at $entry"
desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"

value() { sed -n "s/^$1=//p" "$entry" | head -n1; }
[ -n "$(value 'Name')" ] || fail "no Name"
value 'Name\[zh_CN\]' | grep -q '[^ -~]' || fail "no Chinese Name[zh_CN]"
exec_line=$(value Exec)
[ "$exec_line" = "\"$program\"" ] || fail "Exec is '$exec_line', not the built program $program"
[ -x "$program" ] || fail "Exec names $program, which is not an executable"
icon=$(value Icon)
[ -f "$icon" ] || fail "icon $icon missing"
head -c 400 "$icon" | grep -q '<svg' || fail "icon $icon is not an SVG image"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config XDG_DATA_DIRS=$home/share \
  xdg-desktop-menu install --novendor --mode user "$entry" || fail "xdg-desktop-menu install failed"
cmp -s "$entry" "$home/share/applications/$(basename "$entry")" || fail "entry not in the menu"
echo "desktop entry OK: $entry"
