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
# The libraries that state which lock guards what (OsLayer/Sync/ThreadAnnotations.h)
# pass clang's thread-safety analysis.
scripts/clang-check.sh --build build-check --syntax-only --flag -Wthread-safety --flag -Werror=thread-safety \
  OrvelleSync
# Deleting goes to the freedesktop.org Trash: tests that do not give their own
# XDG_DATA_HOME keep that Trash in the build folder, not in the user's home.
export XDG_DATA_HOME="$PWD/build-check/test-data-home"
rm -rf "$XDG_DATA_HOME" && mkdir -p "$XDG_DATA_HOME"
ctest --test-dir build-check --output-on-failure --parallel "$(nproc)" --timeout 300
