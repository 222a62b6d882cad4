#!/usr/bin/env bash
# Installs what is missing and builds everything optimised in build/ (what the main job and the
# package use).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# ccache hits also from another checkout of the same sources.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
