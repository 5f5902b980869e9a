#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
scripts/build.sh build-check -DHV_SANITIZE=ON -DHV_BUILD_BENCH=OFF
ctest --test-dir build-check --output-on-failure --parallel "$(nproc)" --timeout 300
