#!/usr/bin/env bash
# The windowed client's start-up, memory and idle figures with 1,000 songs (start_bench), on a
# virtual X display with a session bus of its own. Build an optimised tree first:
#   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTUNEHAUL_BENCH=ON && cmake --build build
#   bash bench/client/start.sh [build] [--runs=N] [--idle-seconds=N]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
shift || true
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  env NO_AT_BRIDGE=1 "$BUILD/bench/start_bench" "$@"
