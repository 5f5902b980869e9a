#!/usr/bin/env bash
# Two computers on one machine, linked by the cable: two network namespaces
# joined by a veth pair named like the cable adapter, HVShare /cabledetect
# in each (folders and stores of its own, the agreement accepted). Shows both
# logs' "Entering Page:" lines until both wizards reach "Tools", then saves a
# PNG of each screen. Needs root (namespaces): run it from a root shell, or
# through sudo. Builds HVShare and hv_demo_tool first when they are missing
# (scripts/ensure-built.sh).
#   scripts/demo.sh [--check] [--build build-dir] [--out folder]     (as root)
# Without --check both windows go to your display ($DISPLAY; two private X
# servers when it is not set) and the demo runs until you press Enter or
# Ctrl+C. --check uses two private X servers and ends at once: exit status 0
# when both reached "Tools" and both screens show something (77 where it
# cannot run: not root, no Xvfb). Either way
# everything it made is removed at the end. It gives up after 60 s
# (HV_DEMO_TIMEOUT) with the tails of both logs.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
build="build"
out="$PWD"
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1 ;;
    --build) build="$2"; shift ;;
    --out) out="$2"; shift ;;
    *) echo "usage (as root): scripts/demo.sh [--check] [--build build-dir] [--out folder]" >&2; exit 2 ;;
  esac
  shift
done
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
app="$build/HVSync/HVSync/HVShare"
tool="$build/HVSync/HVSync/hv_demo_tool"
# --check (a test) ends with 77, "skipped", where it cannot run here.
missing=1
[ "$check" -eq 1 ] && missing=77
if [ "$(id -u)" -ne 0 ]; then
  echo "demo.sh: network namespaces need root: run it as root (a root shell, or sudo scripts/demo.sh)" >&2
  exit "$missing"
fi
scripts/ensure-built.sh "$build" HVShare hv_demo_tool
timeout="${HV_DEMO_TIMEOUT:-60}"
mkdir -p "$out"

# Names as the tests' namespaces have them (prefix, our pid), so a run that
# was killed is cleaned up by the next test run.
nsA="hvt-$$-0-demoa"
nsB="hvt-$$-1-demob"
work="$(mktemp -d /tmp/hvdemo-XXXXXX)"
pids=()
xpids=()

cleanup() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # A copy that restarted itself holds its side's lock file.
  for side in a b; do
    lock="$work/$side/runtime/halvern-share/Corvane.HalvernShare.lock"
    if [ -f "$lock" ]; then
      owner="$(head -c 20 "$lock" | tr -cd 0-9)"
      if [ -n "$owner" ] && tr '\0' '\n' 2>/dev/null <"/proc/$owner/environ" | grep -qx "HOME=$work/$side/home"; then
        kill -KILL "$owner" 2>/dev/null || true
      fi
    fi
  done
  for pid in "${xpids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  ip netns delete "$nsA" 2>/dev/null || true
  ip netns delete "$nsB" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The cable: p2p0 in A, p2p1 in B, link-local addresses, the adapter's alias.
alias="USB4(TM) P2P Network Adapter"
ip netns add "$nsA"
ip netns add "$nsB"
ip -n "$nsA" link set lo up
ip -n "$nsB" link set lo up
ip -n "$nsA" link add p2p0 type veth peer name p2p1 netns "$nsB"
ip -n "$nsA" link set p2p0 alias "$alias"
ip -n "$nsB" link set p2p1 alias "$alias"
ip -n "$nsA" address add 169.254.10.1/16 brd + dev p2p0
ip -n "$nsB" address add 169.254.10.2/16 brd + dev p2p1
ip -n "$nsA" link set p2p0 up
ip -n "$nsB" link set p2p1 up

# An X server of its own: its display (":N") in $xdisplay.
start_xvfb() {
  local side="$1" number
  for number in $(seq $((100 + $$ % 400)) $((120 + $$ % 400))); do
    [ -e "/tmp/.X11-unix/X$number" ] && continue
    : >"$work/x$side.fd"
    Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp -noreset -displayfd 3 \
      3>"$work/x$side.fd" >"$work/x$side.log" 2>&1 &
    local pid=$!
    for _ in $(seq 200); do
      if [ -s "$work/x$side.fd" ]; then
        xpids+=("$pid")
        xdisplay=":$number"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "demo.sh: no X server could be started" >&2
  return 1
}

if [ "$check" -eq 0 ] && [ -n "${DISPLAY:-}" ]; then
  # Inside a namespace only the display's path socket can be reached.
  displayA="$DISPLAY"
  displayB="$DISPLAY"
else
  command -v Xvfb >/dev/null || { echo "demo.sh: Xvfb is missing (apt-get install xvfb)" >&2; exit "$missing"; }
  start_xvfb a
  displayA="$xdisplay"
  start_xvfb b
  displayB="$xdisplay"
fi

# One side: folders and stores as the application's tests give them.
start_side() {
  local side="$1" ns="$2" display="$3" f="$work/$1"
  mkdir -p "$f/c" "$f/home/.config" "$f/home/.cache" "$f/home/.local/share" "$f/home/.local/state" \
    "$f/runtime" "$f/registry/user" "$f/registry/machine" "$f/certificates" "$f/run"
  chmod 700 "$f/runtime"
  "$tool" seed-dword "$f/registry/user" "$f/registry/machine" 'Software\Halvern Share' EulaAccepted 1
  local env=(
    HOME="$f/home" XDG_CONFIG_HOME="$f/home/.config" XDG_CACHE_HOME="$f/home/.cache"
    XDG_DATA_HOME="$f/home/.local/share" XDG_STATE_HOME="$f/home/.local/state" XDG_RUNTIME_DIR="$f/runtime"
    HALVERN_SHARE_USER_STORE="$f/registry/user" HALVERN_SHARE_MACHINE_STORE="$f/registry/machine"
    HALVERN_SHARE_DRIVES="C=$f/c" HALVERN_SHARE_RUN_DIR="$f/run" HV_MACHINE_CERTIFICATES="$f/certificates"
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$f/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$f/no-session-bus"
    PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" LANG=C.UTF-8 DISPLAY="$display"
  )
  local passed
  for passed in XAUTHORITY ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS LSAN_OPTIONS; do
    [ -n "${!passed:-}" ] && env+=("$passed=${!passed}")
  done
  setsid env -i "${env[@]}" ip netns exec "$ns" "$app" /cabledetect </dev/null >"$f/output.txt" 2>&1 &
  pids+=("$!")
}
start_side a "$nsA" "$displayA"
start_side b "$nsB" "$displayB"
logA="$work/a/home/.local/share/Halvern Share/Logs/HVShare.log"
logB="$work/b/home/.local/share/Halvern Share/Logs/HVShare.log"
echo "demo.sh: A on $displayA in $nsA, B on $displayB in $nsB"

# Both logs' page lines as they come, until both show "Tools".
shownA=0
shownB=0
show_pages() {
  local name="$1" log="$2" shown="$3" lines
  [ -f "$log" ] || { echo "$shown"; return; }
  lines="$(grep -a "Entering Page:" "$log" || true)"
  local count=0
  [ -n "$lines" ] && count="$(printf '%s\n' "$lines" | wc -l)"
  if [ "$count" -gt "$shown" ]; then
    printf '%s\n' "$lines" | tail -n "+$((shown + 1))" | sed "s/^/$name: /" >&2
  fi
  echo "$count"
}
reached() { [ -f "$1" ] && grep -aq "Entering Page: Tools" "$1"; }
deadline=$((SECONDS + timeout))
while :; do
  done=0
  if reached "$logA" && reached "$logB"; then done=1; fi
  shownA="$(show_pages A "$logA" "$shownA")"
  shownB="$(show_pages B "$logB" "$shownB")"
  [ "$done" -eq 1 ] && break
  failed=""
  kill -0 "${pids[0]}" 2>/dev/null || failed="A ended"
  kill -0 "${pids[1]}" 2>/dev/null || failed="B ended"
  if [ -n "$failed" ] || [ "$SECONDS" -ge "$deadline" ]; then
    echo "demo.sh: both did not reach Tools (${failed:-after $timeout s}); the logs' tails:" >&2
    for side in a b; do
      echo "---- $side: HVShare.log" >&2
      tail -n 25 "$work/$side/home/.local/share/Halvern Share/Logs/HVShare.log" >&2 2>/dev/null || echo "(no log)" >&2
      echo "---- $side: output" >&2
      tail -n 10 "$work/$side/output.txt" >&2 2>/dev/null || true
    done
    exit 1
  fi
  sleep 0.2
done
echo "demo.sh: both computers show Tools"

# A picture of each screen (one when both share your display). A screen of
# one colour has not been drawn yet: try again until the deadline.
shots=()
if [ "$displayA" = "$displayB" ]; then shots=("$displayA:demo.png"); else shots=("$displayA:demo-a.png" "$displayB:demo-b.png"); fi
status=0
for shot in "${shots[@]}"; do
  display="${shot%:*}"
  file="$out/${shot##*:}"
  while :; do
    rc=0
    size="$("$tool" grab "$display" "$file")" || rc=$?
    if [ "$rc" -eq 0 ]; then echo "demo.sh: $file ($size)"; break; fi
    if [ "$rc" -ne 3 ] || [ "$SECONDS" -ge "$deadline" ]; then
      echo "demo.sh: no picture of $display (status $rc)" >&2
      status=1
      break
    fi
    sleep 0.2
  done
  [ -n "${SUDO_UID:-}" ] && [ -f "$file" ] && chown "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$file"
done

if [ "$check" -eq 0 ]; then
  read -r -p "Press Enter to end the demo. " _ || true
fi
exit "$status"
