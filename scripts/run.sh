#!/usr/bin/env bash
# Installs what is missing, builds everything (optimised) and runs the main job: tunehaul-cli
# shows the program's version text, its data folder and settings file, and the settings it
# loaded; then, against the reference song library's demo catalogue, tunehaul-cli logs in,
# searches, downloads three songs through the download service and lists where they landed
# (scripts/demo.sh). No display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# ccache hits also from another checkout of the same sources.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
./build/client/cli/tunehaul-cli info
echo
bash scripts/demo.sh build
