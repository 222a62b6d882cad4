#!/usr/bin/env bash
# The end-to-end part of the main job: the reference song library serves its demo catalogue on
# loopback, the download service is registered (and started on demand), and tunehaul-cli logs
# in, searches the catalogue, sends three songs to the download list, downloads them and shows
# where they landed. Everything it writes stays in build/demo (home folder with the client's data
# files, registry, service state).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DEMO="$PWD/$BUILD/demo"
rm -rf "$DEMO"
mkdir -p "$DEMO/registry" "$DEMO/state" "$DEMO/run" "$DEMO/home"
chmod 700 "$DEMO/run"
export HOME="$DEMO/home" XDG_CONFIG_HOME="$DEMO/home/.config" XDG_DATA_HOME="$DEMO/home/.local/share" \
  XDG_STATE_HOME="$DEMO/home/.local/state" XDG_RUNTIME_DIR="$DEMO/run" \
  TUNEHAUL_REGISTRY_DIR="$DEMO/registry" ZFPS_STATE_DIR="$DEMO/state" \
  TUNEHAUL_DEPLOYMENT="$DEMO/deployment.ini" ZFPS_BT_INTERFACE=127.0.0.1

SERVER=""
cleanup() {
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null || true
  "$BUILD/service/ZFPlatformService" -UnregServer >/dev/null 2>&1 || true
}
trap cleanup EXIT

"$BUILD/tools/songlib-server/songlib-server" --port 0 --download-port 0 \
  --deployment-out "$TUNEHAUL_DEPLOYMENT" --log "$DEMO/requests.log" > "$DEMO/server.out" 2>&1 &
SERVER=$!
for _ in $(seq 1 200); do grep -q 'ready' "$DEMO/server.out" && break; sleep 0.05; done
grep -q 'ready' "$DEMO/server.out" || { cat "$DEMO/server.out"; exit 1; }
echo "reference song library: $(grep -o 'web=[^ ]*' "$DEMO/server.out" | cut -d= -f2) (demo catalogue)"

"$BUILD/service/ZFPlatformService" -RegServer
echo "download service registered: $BUILD/service/ZFPlatformService"

CLI="$BUILD/client/cli/tunehaul-cli"
run() { echo; echo "\$ tunehaul-cli $*"; "$CLI" "$@"; }
run login diamond diamond123
run search --lang 国语
run add 1 2 3
run list
run wait --timeout 300
run list
