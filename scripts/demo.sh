#!/usr/bin/env bash
# The end-to-end part of the main job. The reference song library serves its demo catalogue on
# loopback (song files of tens of MiB, paced like a real server's, so that progress, speed and
# time left visibly move), the download service is registered (and started on demand), and a
# demo account is logged in with automatic login remembered. Then, by MODE:
#   window    Songwarden opens on this display; the demo ends when it is closed.
#   scripted  Songwarden runs on a virtual display and is driven as an operator would: search,
#             language filter, three songs ticked, batch download, the download page, until the
#             songs are complete; screenshots of both pages go to build/demo/shots.
#   cli       tunehaul-cli searches, downloads three songs and lists where they landed.
# Everything it writes stays in build/demo (home folder with the client's data files, registry,
# service state).
#
#   scripts/demo.sh BUILD_DIR MODE
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
MODE=${2:-cli}
DEMO="$PWD/$BUILD/demo"
BIN="$PWD/$BUILD"
rm -rf "$DEMO"
mkdir -p "$DEMO/registry" "$DEMO/state" "$DEMO/run" "$DEMO/home" "$DEMO/shots"
chmod 700 "$DEMO/run"
export HOME="$DEMO/home" XDG_CONFIG_HOME="$DEMO/home/.config" XDG_DATA_HOME="$DEMO/home/.local/share" \
  XDG_STATE_HOME="$DEMO/home/.local/state" XDG_RUNTIME_DIR="$DEMO/run" \
  TUNEHAUL_REGISTRY_DIR="$DEMO/registry" ZFPS_STATE_DIR="$DEMO/state" \
  TUNEHAUL_DEPLOYMENT="$DEMO/deployment.ini" ZFPS_BT_INTERFACE=127.0.0.1

SERVER=""
cleanup() {
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null || true
  "$BIN/service/ZFPlatformService" -UnregServer >/dev/null 2>&1 || true
}
trap cleanup EXIT

# Song files 40 times the catalogue's base sizes (mostly 2.5 to 160 MiB), sent in 64 KiB pieces
# 150 ms apart on each connection (about 400 KiB/s a connection; the engine opens several).
"$BIN/tools/songlib-server/songlib-server" --port 0 --download-port 0 --size-scale 40 \
  --fault "path=/songs/,piece=65536,slow=150" \
  --deployment-out "$TUNEHAUL_DEPLOYMENT" --log "$DEMO/requests.log" > "$DEMO/server.out" 2>&1 &
SERVER=$!
for _ in $(seq 1 200); do grep -q 'ready' "$DEMO/server.out" && break; sleep 0.05; done
grep -q 'ready' "$DEMO/server.out" || { cat "$DEMO/server.out"; exit 1; }
echo "reference song library: $(grep -o 'web=[^ ]*' "$DEMO/server.out" | cut -d= -f2) (demo catalogue)"

"$BIN/service/ZFPlatformService" -RegServer
echo "download service registered: $BIN/service/ZFPlatformService"

CLI="$BIN/client/cli/tunehaul-cli"
run() { echo; echo "\$ tunehaul-cli $*"; "$CLI" "$@"; }
# Remembers the demo account with automatic login, as the login window does.
run login diamond diamond123

case "$MODE" in
  window)
    echo
    echo "Songwarden opens; the demo ends when you quit it (its menu or the tray's Exit)."
    "$BIN/Tunehaul"
    ;;
  scripted)
    echo
    echo "Songwarden on a virtual display, driven as an operator would:"
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
      env NO_AT_BRIDGE=1 "$BIN/tools/songwarden-demo/songwarden-demo" --shots "$DEMO/shots" \
      --keyword e --language 4 --songs 3 --timeout 600
    echo
    echo "screenshots: $DEMO/shots"
    echo "songs: $("$CLI" info 2>/dev/null | sed -n 's/^ *CacheDir *//p' || true)"
    run list
    ;;
  cli)
    run search --lang 国语
    run add 1 2 3
    run list
    run wait --timeout 600
    run list
    ;;
  *)
    echo "demo.sh: unknown mode '$MODE' (window, scripted or cli)" >&2
    exit 2
    ;;
esac
