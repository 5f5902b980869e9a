#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# -O1 with line-level debug information keeps the sanitizer build quick to
# compile while still giving usable stack traces; the test programs' own
# sources, most of what it compiles, are not optimised (a third less time).
scripts/build.sh build-check -DHV_SANITIZE=ON -DHV_BUILD_BENCH=OFF -DHV_TEST_CONTROL=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DHV_TEST_COMPILE_OPTIONS=-O0
# The fuzz tree is built with clang, the rest with GCC: the sources whose
# compiler-specific code only clang would trip on are compiled with clang here
# too (a few seconds), so that a clang break fails this run.
scripts/clang-check.sh --build build-check Common/TransportsEx/Tls/AesGcmWide.cpp
# Clang's thread-safety analysis over the libraries whose thread ownership is
# written down (lock and role annotations, OsLayer/Sync/ThreadAnnotations.h):
# a field used without its lock or role, or locks taken against their order,
# fails the run. The probe breaks both rules on purpose and must be refused
# with both diagnostics, or the analysis is off and the check proves nothing.
thread_safety_flags=(-Wthread-safety -Wthread-safety-beta -Werror=thread-safety)
if probe_log=$("${CLANGXX:-clang++}" -std=c++20 -fsyntax-only "${thread_safety_flags[@]}" -ICommon \
    scripts/thread-safety-probe.cpp 2>&1) ||
  ! grep -q "requires holding mutex 'first'" <<<"$probe_log" ||
  ! grep -q "mutex 'first' must be acquired before 'second'" <<<"$probe_log"; then
  printf '%s\n' "$probe_log" >&2
  echo "thread-safety check: clang did not refuse scripts/thread-safety-probe.cpp: the analysis is off" >&2
  exit 1
fi
thread_safety_libraries=(TransportsExEngine TransportsExTls OrvelleSync)
check_flags=()
for flag in "${thread_safety_flags[@]}"; do check_flags+=(--flag "$flag"); done
scripts/clang-check.sh --build build-check --syntax-only "${check_flags[@]}" "${thread_safety_libraries[@]}"
# Deleting goes to the freedesktop.org Trash: tests that do not give their own
# XDG_DATA_HOME keep that Trash in the build folder, not in the user's home.
export XDG_DATA_HOME="$PWD/build-check/test-data-home"
rm -rf "$XDG_DATA_HOME" && mkdir -p "$XDG_DATA_HOME"
ctest --test-dir build-check --output-on-failure --parallel "$(nproc)" --timeout 300
