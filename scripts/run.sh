#!/usr/bin/env bash
# Installs what is missing, builds everything (optimised) and runs the main job: for now,
# tunehaul-cli shows the program's version text, its data folder and settings file, and the
# settings it loaded; then the reference song library serves its demo catalogue and three of its
# songs are downloaded through the download service (scripts/demo.sh).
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
