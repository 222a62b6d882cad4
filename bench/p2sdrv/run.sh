#!/bin/bash
# Downloads the same files from one local nginx with the p2sdrv engine, aria2c and curl, and prints
# wall time, CPU time and peak memory of each, with the engine's ratios.
#   bench/p2sdrv/run.sh <path to p2sdrv_bench> [work folder, default a new one in /tmp]
# Makes 1 GiB + 200 x 8 MiB + 64 MiB of files in the work folder and deletes them at the end.
set -euo pipefail

BENCH=${1:?usage: run.sh <p2sdrv_bench> [work folder]}
BENCH=$(readlink -f "$BENCH")
source "$(dirname "$0")/nginx.sh"
WORK=${2:-$(mktemp -d /tmp/p2sdrv-bench.XXXXXX)}
mkdir -p "$WORK/www/batch" "$WORK/out" "$WORK/nginx"
chmod 755 "$WORK"  # nginx workers run as an unprivileged user
cleanup() {
  stop_nginx
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "making files in $WORK/www ..."
head -c 1G /dev/urandom > "$WORK/www/big.bin"
head -c 64M /dev/urandom > "$WORK/www/mid.bin"
head -c 8M /dev/urandom > "$WORK/www/batch/seed.bin"
for i in $(seq 1 200); do cp "$WORK/www/batch/seed.bin" "$WORK/www/batch/f$i.bin"; done
rm "$WORK/www/batch/seed.bin"

PORT=$(free_port)
write_nginx_conf "$PORT" 'location /limited/ { alias '"$WORK"'/www/; limit_rate 2m; }'
start_nginx "$PORT" || { echo "run.sh: nginx did not start on port $PORT" >&2; exit 1; }
BASE="http://127.0.0.1:$PORT"

source "$(dirname "$0")/../alternate.sh"
REPS=${REPS:-5}
clear_out() { rm -rf "$WORK/out" && mkdir -p "$WORK/out"; }
# Every run of the engine must leave the files whole.
after_run() {
  case $1 in
    p2sdrv-1GiB) cmp -s "$WORK/www/big.bin" "$WORK/out/big.bin" || echo "  $1: the file differs" ;;
    p2sdrv-batch)
      [ "$(ls "$WORK/out" | wc -l)" = 200 ] && cmp -s "$WORK/www/batch/f200.bin" "$WORK/out/f200.bin" ||
        echo "  $1: files missing or different" ;;
    p2sdrv-limited) cmp -s "$WORK/www/mid.bin" "$WORK/out/mid.bin" || echo "  $1: the file differs" ;;
  esac
}

echo "== one 1 GiB file"
add_case curl-1GiB clear_out curl -s -o "$WORK/out/big.bin" "$BASE/big.bin"
add_case aria2c-x4-1GiB clear_out aria2c -q -x4 -s4 -d "$WORK/out" -o big.bin "$BASE/big.bin"
add_case p2sdrv-1GiB clear_out "$BENCH" --dir "$WORK/out" "$BASE/big.bin"
run_cases "$REPS"
ratio p2sdrv-1GiB curl-1GiB
ratio p2sdrv-1GiB aria2c-x4-1GiB

echo "== 200 files of 8 MiB, 3 at a time"
: > "$WORK/curl.list"
: > "$WORK/aria.list"
URLS=()
for i in $(seq 1 200); do
  printf 'url = "%s"\noutput = "%s"\n' "$BASE/batch/f$i.bin" "$WORK/out/f$i.bin" >> "$WORK/curl.list"
  printf '%s\n  dir=%s\n' "$BASE/batch/f$i.bin" "$WORK/out" >> "$WORK/aria.list"
  URLS+=("$BASE/batch/f$i.bin")
done
add_case curl-batch clear_out curl -s -Z --parallel-max 3 -K "$WORK/curl.list"
add_case aria2c-j3-batch clear_out aria2c -q -j3 -i "$WORK/aria.list"
add_case p2sdrv-batch clear_out "$BENCH" --dir "$WORK/out" --parallel 3 "${URLS[@]}"
run_cases "$REPS"
ratio p2sdrv-batch curl-batch
ratio p2sdrv-batch aria2c-j3-batch

echo "== 64 MiB behind 2 MiB/s per connection"
add_case curl-one-connection clear_out curl -s -o "$WORK/out/mid.bin" "$BASE/limited/mid.bin"
add_case aria2c-x4-limited clear_out aria2c -q -x4 -s4 -d "$WORK/out" -o mid.bin "$BASE/limited/mid.bin"
add_case p2sdrv-limited clear_out "$BENCH" --dir "$WORK/out" "$BASE/limited/mid.bin"
run_cases 1
ratio p2sdrv-limited curl-one-connection
ratio p2sdrv-limited aria2c-x4-limited
ratio aria2c-x4-limited curl-one-connection
