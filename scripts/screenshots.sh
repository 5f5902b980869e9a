#!/usr/bin/env bash
# Saves a PNG of every page and dialog of both editions, at device pixel
# ratios 1 and 1.5, and of the explorer between two linked computers, drawn
# on a private X server (Xvfb, as scripts/demo.sh has it) by the layout check
# of the application's tests (HVShareApp_tests, HVShareExplorer_tests with
# HV_SCREENSHOT_DIR set).
#   scripts/screenshots.sh [--build build-dir] [--out folder]
# build-dir defaults to build-check (the tree scripts/test.sh makes; built
# when the two test programs are missing), folder to screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
build="build-check"
out="$PWD/screenshots"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift ;;
    --out) out="$2"; shift ;;
    *) echo "usage: scripts/screenshots.sh [--build build-dir] [--out folder]" >&2; exit 2 ;;
  esac
  shift
done
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
HV_ENSURE_TESTS=1 scripts/ensure-built.sh "$build" HVShareApp_tests HVShareExplorer_tests
command -v Xvfb >/dev/null || { echo "screenshots.sh: Xvfb is missing (apt-get install xvfb)" >&2; exit 1; }
mkdir -p "$out"
work="$(mktemp -d /tmp/hvshots-XXXXXX)"
xpid=""
cleanup() {
  [ -n "$xpid" ] && { kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

# A private X server: its display number is written to the descriptor.
: >"$work/x.fd"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/x.fd" >"$work/x.log" 2>&1 &
xpid=$!
for _ in $(seq 200); do
  [ -s "$work/x.fd" ] && break
  kill -0 "$xpid" 2>/dev/null || break
  sleep 0.05
done
[ -s "$work/x.fd" ] || { echo "screenshots.sh: no X server could be started" >&2; cat "$work/x.log" >&2; exit 1; }
display=":$(tr -cd 0-9 <"$work/x.fd")"

# No desktop: the pictures show what a window manager without a desktop
# environment shows.
run() {
  local program="$1" filter="$2"
  env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    HV_SCREENSHOT_DIR="$out" XDG_DATA_HOME="$work/data" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$program" --gtest_filter="$filter" >"$work/run.log" 2>&1 || {
    tail -n 40 "$work/run.log" >&2
    echo "screenshots.sh: $(basename "$program") reported problems (the pictures are saved all the same)" >&2
    status=1
  }
}
status=0
mkdir -p "$work/data"
# One screen at ratio 1 on the X server: the cases at 1.5 are the offscreen check's.
run "$build/HVSync/HVSync/App/HVShareApp_tests" '*LayoutTest.EveryPage*Ratio1:*LayoutTest.EveryDialog/*Ratio1:*LayoutTest.TheStatesOfACancel/*Ratio1'
run "$build/HVSync/HVSync/Explorer/HVShareExplorer_tests" 'RibbonTest.*'
count="$(find "$out" -maxdepth 1 -name '*.png' | wc -l)"
echo "screenshots.sh: $count pictures in $out"
exit "$status"
