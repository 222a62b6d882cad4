#!/usr/bin/env bash
# Installs what is missing, builds everything (optimised) and runs the main job: Songwarden
# against the reference song library's demo catalogue, logged in by automatic login with a demo
# account (scripts/demo.sh). With a display the window opens there; without one the same client
# runs on a virtual display through a scripted session (search, tick, batch download, the
# download page until the songs are complete) and the job prints where the screenshots of both
# pages and the songs are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-release.sh
./build/client/cli/tunehaul-cli info
echo
if [ -n "${DISPLAY:-}" ]; then
  bash scripts/demo.sh build window
else
  bash scripts/demo.sh build scripted
fi
