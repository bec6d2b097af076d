#!/usr/bin/env bash
# Starts the built program in its own program directory on a private X server and checks the
# window, the tables beside the program, and a clean exit on close. Leaves a screenshot in the
# artefact directory. Usage: real_window_test.sh PATH_TO_MIROVANE ARTEFACT_DIR [SCREENSHOT_COPY]
set -euo pipefail

program=$1
artefacts=$2
copy_to=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$artefacts"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""

cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill "$app_pid"; fi
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then kill "$xvfb_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Xvfb picks a free display itself and writes its number to the descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM

mkdir "$work/program"
cp "$program" "$work/program/mirovane"
(cd / && exec "$work/program/mirovane") >"$artefacts/mirovane.log" 2>&1 &
app_pid=$!

wid=""
for _ in $(seq 200); do
  wid=$(xdotool search --onlyvisible --name '^Mirovane$' 2>/dev/null | head -n1 || true)
  [ -n "$wid" ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "program exited early: $(cat "$artefacts/mirovane.log")"
  sleep 0.1
done
[ -n "$wid" ] || fail "no window titled Mirovane appeared"

eval "$(xdotool getwindowgeometry --shell "$wid")"
echo "window $wid: ${WIDTH}x${HEIGHT} at $X,$Y"
# No window manager runs here, so there is no frame: the window is its client area, which is
# 1194x571 and makes the 1200x600 outer size under a usual frame.
[ "${WIDTH}x${HEIGHT}" = "1194x571" ] || [ "${WIDTH}x${HEIGHT}" = "1200x600" ] ||
  fail "window is ${WIDTH}x${HEIGHT}"
# Centred as a 1200x600 framed window would be on the 1280x1024 screen.
[ "$X,$Y" = "40,212" ] || fail "window at $X,$Y, not centred"

# Fixed size and no maximise, as a window manager is told: equal minimum and maximum size (Qt
# still lists the resize function in the Motif hints; the size hints are what pin the size), and
# Motif hints whose function mask leaves out maximise (bit 4).
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
grep -q "minimum size: 1194 by 571" <<<"$hints" || fail "minimum size: $hints"
grep -q "maximum size: 1194 by 571" <<<"$hints" || fail "maximum size: $hints"
motif=$(xprop -id "$wid" _MOTIF_WM_HINTS)
echo "$motif"
read -r flags functions _ < <(sed -e 's/.*= //' -e 's/,/ /g' <<<"$motif")
(( flags & 1 )) || fail "no Motif function hints: $motif"
(( functions & 1 )) && fail "Motif functions include all: $motif"
(( functions & 16 )) && fail "window can be maximised: $motif"

for _ in $(seq 50); do
  [ -f "$work/program/data/taglist.edb" ] && [ -f "$work/program/data/filetag.edb" ] && break
  sleep 0.1
done
[ -f "$work/program/data/taglist.edb" ] || fail "data/taglist.edb missing"
[ -f "$work/program/data/filetag.edb" ] || fail "data/filetag.edb missing"

sleep 1  # let the first paint finish
import -window "$wid" "$artefacts/screenshot.png"
[ -s "$artefacts/screenshot.png" ] || fail "no screenshot"
if [ -n "$copy_to" ]; then cp "$artefacts/screenshot.png" "$copy_to"; fi

python3 "$here/close_window.py" "$wid"
status=""
for _ in $(seq 100); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    set +e
    wait "$app_pid"
    status=$?
    set -e
    app_pid=""
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || fail "program still running after the window was closed"
[ "$status" -eq 0 ] || fail "program exited with $status: $(cat "$artefacts/mirovane.log")"
echo "PASS: closed cleanly"
