#!/bin/bash
# How long a server may stay away in the middle of a download before the download gives up: the
# engine with its default retry budget (two minutes), and aria2c with its default retries as the
# peer. For each outage (seconds), nginx serves a file, the engine (p2sdrv_bench, the P2SP API)
# and aria2c download it at 1 MiB/s each, nginx is stopped once both are under way and started
# again on the same port after the outage. Prints whether each download survived with the right
# bytes, and the longest outage the engine rode out.
#   bench/p2sdrv/outage.sh <path to p2sdrv_bench> [outage seconds ...]   (default: 110 125)
# Takes a few minutes per outage; not part of the tests.
set -euo pipefail

BENCH=${1:?usage: outage.sh <p2sdrv_bench> [outage seconds ...]}
BENCH=$(readlink -f "$BENCH")
source "$(dirname "$0")/nginx.sh"
shift
OUTAGES=("$@")
[ ${#OUTAGES[@]} -gt 0 ] || OUTAGES=(110 125)
for o in "${OUTAGES[@]}"; do
  [[ "$o" =~ ^[0-9]+$ ]] || { echo "outage.sh: not a number of seconds: $o" >&2; exit 2; }
done
command -v aria2c > /dev/null || { echo "outage.sh: aria2c is missing" >&2; exit 2; }

WORK=$(mktemp -d /tmp/p2sdrv-outage.XXXXXX)
mkdir -p "$WORK/www" "$WORK/nginx"
chmod 755 "$WORK"  # nginx workers run as an unprivileged user
cleanup() {
  stop_nginx
  jobs -p | xargs -r kill 2> /dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

head -c 48M /dev/urandom > "$WORK/www/song.bin"
PORT=$(free_port)
write_nginx_conf "$PORT"
start_server() {
  start_nginx "$PORT" && return 0
  echo "outage.sh: nginx did not come back on port $PORT" >&2
  exit 1
}
now() { date +%s.%N; }
URL="http://127.0.0.1:$PORT/song.bin"

LONGEST=0
for OUTAGE in "${OUTAGES[@]}"; do
  rm -rf "$WORK/out" && mkdir -p "$WORK/out/engine" "$WORK/out/aria2c"
  start_server
  "$BENCH" --dir "$WORK/out/engine" --limit 1048576 "$URL" > "$WORK/engine.log" 2>&1 &
  ENGINE=$!
  aria2c -q --max-download-limit=1M -d "$WORK/out/aria2c" -o song.bin "$URL" > "$WORK/aria2c.log" 2>&1 &
  ARIA=$!
  sleep 5
  stop_nginx
  DOWN=$(now)
  echo "== nginx stopped for $OUTAGE s, 5 s into the downloads"
  sleep "$OUTAGE"
  start_server
  AWAY=$(echo "$(now) - $DOWN" | bc)
  ENGINE_OK=no
  if wait "$ENGINE" && cmp -s "$WORK/www/song.bin" "$WORK/out/engine/song.bin"; then ENGINE_OK=yes; fi
  ARIA_OK=no
  if wait "$ARIA" && cmp -s "$WORK/www/song.bin" "$WORK/out/aria2c/song.bin"; then ARIA_OK=yes; fi
  stop_nginx
  printf "  outage %6.1f s   p2sdrv survived: %-3s   aria2c (defaults) survived: %s\n" "$AWAY" \
    "$ENGINE_OK" "$ARIA_OK"
  [ "$ENGINE_OK" = yes ] || sed 's/^/    p2sdrv: /' "$WORK/engine.log"
  if [ "$ENGINE_OK" = yes ] && [ "$(echo "$AWAY > $LONGEST" | bc)" = 1 ]; then LONGEST=$AWAY; fi
done
printf "longest outage the engine rode out: %.1f s (default budget: at least 120 s)\n" "$LONGEST"
