#!/usr/bin/env bash
# Builds the programs a script is about to start when they are missing from
# its build tree: configures the tree once (a Release build, without the
# tests, unless the tree was configured before) and builds only those
# programs, showing one progress line; on a failure the build log's tail.
#   scripts/ensure-built.sh build-dir target...     (targets: HVShare, hv_demo_tool, ...)
# HV_BUILD_JOBS=N builds with N jobs at once (default: every processor);
# HV_ENSURE_TESTS=1 configures a new tree as scripts/test.sh does.
# A program counts as present when its file is there; the tree is not
# brought up to date otherwise (scripts/build.sh does that).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="$1"
shift
case "$dir" in /*) tree="$dir" ;; *) tree="$PWD/$dir" ;; esac

# Where each target's program lands in the tree.
path_of() {
  case "$1" in
    HVShare | hv_demo_tool) echo "$tree/HVSync/HVSync/$1" ;;
    HVShare*_tests) echo "$tree/HVSync/HVSync/$(echo "${1%_tests}" | sed 's/^HVShare//')/${1}" ;;
    HVNotify) echo "$tree/HVSync/HVNotify/HVNotify" ;;
    HVService) echo "$tree/HVSync/HVService/HVService" ;;
    Updater) echo "$tree/Common/Updater/Updater" ;;
    *) echo "$tree/$1" ;;
  esac
}
missing=()
for target in "$@"; do
  [ -x "$(path_of "$target")" ] || missing+=("$target")
done
[ ${#missing[@]} -eq 0 ] && exit 0

for tool in cmake ninja; do
  command -v "$tool" >/dev/null || { echo "${0##*/}: $tool is missing: run scripts/install-deps.sh first" >&2; exit 1; }
done
log="$tree/ensure-built.log"
mkdir -p "$tree"
if [ ! -f "$tree/CMakeCache.txt" ]; then
  echo "Configuring $dir (log: $log)"
  # HV_ENSURE_TESTS=1: the tree scripts/test.sh makes (sanitizers, tests, test control).
  if [ "${HV_ENSURE_TESTS:-0}" = 1 ]; then
    options=(-DHV_SANITIZE=ON -DHV_BUILD_BENCH=OFF -DHV_TEST_CONTROL=ON -DCMAKE_BUILD_TYPE=Debug
             "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
  else
    options=(-DCMAKE_BUILD_TYPE=Release -DHV_BUILD_TESTS=OFF -DHV_BUILD_BENCH=OFF)
  fi
  if ! cmake -S . -B "$tree" -G Ninja "${options[@]}" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "${0##*/}: configuring $dir failed" >&2
    exit 1
  fi
fi
echo "Building ${missing[*]} in $dir (log: $log)"
jobs="${HV_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}"  # HV_BUILD_JOBS=N: fewer at once
# Ninja's "[done/total]" lines become one progress line, rewritten in place
# on a terminal, else written again at every tenth of the way.
if ! cmake --build "$tree" --parallel "$jobs" --target "${missing[@]}" 2>&1 | tee -a "$log" | {
  shown=-1
  last=""
  while IFS= read -r line; do
    case "$line" in
      \[*/*\]*)
        last="${line%%]*}]"
        done_steps="${last#[}"; done_steps="${done_steps%%/*}"
        total="${last#*/}"; total="${total%]}"
        [ "$total" -gt 0 ] 2>/dev/null || continue
        percent=$((done_steps * 100 / total))
        if [ -t 1 ]; then
          printf '\r  %s %3d%%' "$last" "$percent"
        elif [ $((percent / 10)) -ne "$shown" ]; then
          shown=$((percent / 10))
          echo "  $last $percent%"
        fi
        ;;
    esac
  done
  if [ -t 1 ] && [ -n "$last" ]; then printf '\n'; fi
}; then
  : # reported below, by the programs still missing
fi
for target in "${missing[@]}"; do
  if [ ! -x "$(path_of "$target")" ]; then
    tail -n 30 "$log" >&2
    echo "${0##*/}: building $target failed (see $log)" >&2
    exit 1
  fi
done
