#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer + UndefinedBehaviorSanitizer),
# the ThreadSanitizer build of the tests whose threads share data, and the libFuzzer build, and
# runs every test: unit, integration, gui, e2e, the same threaded tests under ThreadSanitizer,
# then each fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# ccache hits also from another checkout of the same sources.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

jobs=$(nproc)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTUNEHAUL_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS="-O1 -g" -DTUNEHAUL_BENCH=ON >/dev/null
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs" -LE fuzz

# ThreadSanitizer cannot share a build with AddressSanitizer: build-tsan holds only the tests
# marked TSAN (label tsan) and what they need. Line tables (-g1) are enough for its reports.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTUNEHAUL_TSAN=ON -DTUNEHAUL_BENCH=OFF \
      -DCMAKE_CXX_FLAGS="-O1 -g1" >/dev/null
cmake --build build-tsan -j"$jobs" --target tsan_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L tsan

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DTUNEHAUL_FUZZ=ON \
      -DCMAKE_CXX_FLAGS="-O1 -g" >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers
ctest --test-dir build-fuzz --output-on-failure -L fuzz
