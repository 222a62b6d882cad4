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

# run <label> <command...>: runs the command REPS times (output folder cleared before each run)
# and prints the median run's "wall cpu peak".
REPS=${REPS:-3}
RESULTS=()
run() {
  local label=$1
  shift
  : > "$WORK/runs.txt"
  for _ in $(seq 1 "$REPS"); do
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    sync
    /usr/bin/time -o "$WORK/time.txt" -f "%e %U %S %M" "$@" > "$WORK/run.log" 2>&1 || cat "$WORK/run.log"
    read -r wall user sys rss < <(tail -1 "$WORK/time.txt")
    echo "$wall $(echo "$user + $sys" | bc) $rss" >> "$WORK/runs.txt"
  done
  read -r wall cpu rss < <(sort -n "$WORK/runs.txt" | sed -n "$(( (REPS + 1) / 2 ))p")
  printf "%-28s wall %7.2f s  cpu %7.2f s  peak %7.1f MiB  (median of %d)\n" "$label" "$wall" "$cpu" \
    "$(echo "scale=1; $rss/1024" | bc)" "$REPS"
  RESULTS+=("$label $wall $cpu $rss")
}
ratio() {  # ratio <labelA> <labelB>: A/B for wall, cpu, rss
  local a b
  a=$(printf '%s\n' "${RESULTS[@]}" | grep "^$1 ")
  b=$(printf '%s\n' "${RESULTS[@]}" | grep "^$2 ")
  read -r _ aw ac ar <<<"$a"
  read -r _ bw bc_ br <<<"$b"
  printf "  %-26s / %-22s wall %.2f  cpu %.2f  peak %.2f\n" "$1" "$2" \
    "$(echo "scale=4; $aw/$bw" | bc)" "$(echo "scale=4; $ac/$bc_" | bc)" "$(echo "scale=4; $ar/$br" | bc)"
}

echo "== one 1 GiB file"
run curl-1GiB curl -s -o "$WORK/out/big.bin" "$BASE/big.bin"
run aria2c-x4-1GiB aria2c -q -x4 -s4 -d "$WORK/out" -o big.bin "$BASE/big.bin"
run p2sdrv-1GiB "$BENCH" --dir "$WORK/out" "$BASE/big.bin"
cmp "$WORK/www/big.bin" "$WORK/out/big.bin" && echo "  p2sdrv file identical"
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
run curl-batch curl -s -Z --parallel-max 3 -K "$WORK/curl.list"
run aria2c-j3-batch aria2c -q -j3 -i "$WORK/aria.list"
run p2sdrv-batch "$BENCH" --dir "$WORK/out" --parallel 3 "${URLS[@]}"
[ "$(ls "$WORK/out" | wc -l)" = 200 ] && cmp "$WORK/www/batch/f200.bin" "$WORK/out/f200.bin" && echo "  p2sdrv files complete"
ratio p2sdrv-batch curl-batch
ratio p2sdrv-batch aria2c-j3-batch

echo "== 64 MiB behind 2 MiB/s per connection"
REPS=1
run curl-one-connection curl -s -o "$WORK/out/mid.bin" "$BASE/limited/mid.bin"
run aria2c-x4-limited aria2c -q -x4 -s4 -d "$WORK/out" -o mid.bin "$BASE/limited/mid.bin"
run p2sdrv-limited "$BENCH" --dir "$WORK/out" "$BASE/limited/mid.bin"
cmp "$WORK/www/mid.bin" "$WORK/out/mid.bin" && echo "  p2sdrv file identical"
ratio p2sdrv-limited curl-one-connection
ratio p2sdrv-limited aria2c-x4-limited
ratio aria2c-x4-limited curl-one-connection
