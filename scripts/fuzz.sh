#!/usr/bin/env bash
# Builds the fuzz tree (clang, libFuzzer, AddressSanitizer and UBSan, the
# libraries instrumented for coverage) and runs every fuzz target for the
# given time, at most `nproc` targets at once (HV_FUZZ_JOBS to use fewer).
# Each target starts from its seed corpus (fuzz/<name>.corpus/ beside its
# source) and dictionary (fuzz/<name>.dict) when it has them; what it finds
# goes to a scratch corpus in the build tree, never into the checked-in seeds.
# Fails when any target finds a crash, a leak or a time-out.
#
#   scripts/fuzz.sh [seconds]        (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [seconds]" >&2; exit 2 ;;
esac
dir="${HV_FUZZ_DIR:-build-fuzz}"
jobs="${HV_FUZZ_JOBS:-$(nproc)}"

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DHV_FUZZ=ON -DHV_SANITIZE=ON \
  -DHV_BUILD_TESTS=OFF -DHV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build "$dir" --parallel "${HV_BUILD_JOBS:-$(nproc)}" --target fuzz_all

mapfile -t targets < "$dir/fuzz-targets.txt"
logs="$dir/fuzz-logs"
mkdir -p "$logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_one() {
  local name="$1" prefix="$2"
  local work="$dir/fuzz-corpus/$name"
  local artifacts="$dir/fuzz-artifacts/$name/"
  mkdir -p "$work" "$artifacts"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$artifacts")
  [ -f "$prefix.dict" ] && args+=(-dict="$prefix.dict")
  local corpora=("$work")
  [ -d "$prefix.corpus" ] && corpora+=("$prefix.corpus")
  local exe
  exe=$(find "$dir" -name "$name" -type f -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)
  [ -n "$exe" ] || { echo "fuzz: $name was not built" >"$logs/$name.log"; return 1; }
  "$exe" "${args[@]}" "${corpora[@]}" >"$logs/$name.log" 2>&1
}

failed=()
pids=()
names=()
wait_one() {
  local pid="${pids[0]}" name="${names[0]}"
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
  if ! wait "$pid"; then failed+=("$name"); fi
}
for line in "${targets[@]}"; do
  [ -n "$line" ] || continue
  name="${line%%|*}"
  prefix="${line#*|}"
  while [ "${#pids[@]}" -ge "$jobs" ]; do wait_one; done
  run_one "$name" "$prefix" &
  pids+=("$!")
  names+=("$name")
done
while [ "${#pids[@]}" -gt 0 ]; do wait_one; done

# One line a target: its coverage and speed, from libFuzzer's last report.
for line in "${targets[@]}"; do
  [ -n "$line" ] || continue
  name="${line%%|*}"
  last=$(grep -E '^#[0-9]+' "$logs/$name.log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log")
  printf '%-28s cov %-6s ft %-6s runs %s\n' "$name" "${cov:-?}" "${ft:-?}" "${execs:-?}"
done

if [ "${#failed[@]}" -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "fuzz: $name failed (crash, leak or time-out); see $logs/$name.log" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$logs/$name.log" | head -n 5 >&2 || true
  done
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each and found nothing"
