#!/usr/bin/env bash
# The end-to-end part of the main job, with what the system has so far: the reference song
# library serves its demo catalogue on loopback, the download service is registered and started
# on demand, and three songs of the catalogue are downloaded through it with zfctl.
# Everything it writes stays in build/demo (registry, service state, downloads).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DEMO="$PWD/$BUILD/demo"
rm -rf "$DEMO"
mkdir -p "$DEMO/registry" "$DEMO/state" "$DEMO/downloads" "$DEMO/run"
chmod 700 "$DEMO/run"
export TUNEHAUL_REGISTRY_DIR="$DEMO/registry" ZFPS_STATE_DIR="$DEMO/state" XDG_RUNTIME_DIR="$DEMO/run"

SERVER=""
cleanup() { [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null || true; }
trap cleanup EXIT

"$BUILD/tools/songlib-server/songlib-server" --port 0 --download-port 0 --log "$DEMO/requests.log" \
  > "$DEMO/server.out" 2>&1 &
SERVER=$!
for _ in $(seq 1 200); do grep -q 'ready' "$DEMO/server.out" && break; sleep 0.05; done
WEB=$(grep -o 'web=[^ ]*' "$DEMO/server.out" | cut -d= -f2)
echo "reference song library: $WEB (demo catalogue)"

"$BUILD/service/ZFPlatformService" -RegServer
echo "download service registered: $BUILD/service/ZFPlatformService"

# Three songs with plain links from the first page of the catalogue.
mapfile -t URLS < <(curl -s "$WEB/index.php?q=&n=40&p=1&l=&s=" |
  grep -o '"file_url":"http[^"]*"' | head -n 3 | sed 's/^"file_url":"//; s/"$//')
ZFCTL="$BUILD/tools/zfctl/zfctl"
IDS=()
for url in "${URLS[@]}"; do
  id=$("$ZFCTL" CreateP2S "$url" "$DEMO/downloads/" | sed -n 's/^taskId=//p')
  echo "task $id: $url"
  IDS+=("$id")
done
for id in "${IDS[@]}"; do
  for _ in $(seq 1 600); do
    info=$("$ZFCTL" GetTaskInfo "$id")
    state=$(sed -n 's/^state=//p' <<<"$info")
    [ "$state" = 11 ] || [ "$state" = 10 ] && break
    sleep 0.1
  done
  path=$(sed -n 's/^filepath=//p' <<<"$info")
  size=$(sed -n 's/^filesize=//p' <<<"$info")
  if [ "$state" = 11 ]; then
    echo "task $id complete: $path ($size bytes)"
  else
    echo "task $id did not complete (state $state)"
    exit 1
  fi
done
"$BUILD/service/ZFPlatformService" -UnregServer
