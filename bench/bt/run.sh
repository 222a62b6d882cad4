#!/bin/bash
# BitTorrent on loopback: the same torrent downloaded by a bare libtorrent peer (libtorrent's
# default settings) and through the service (CreateBT2 with a magnet link naming the seeders as
# x.pe peers, or CreateBT with the torrent file, whose tracker is a static reply from nginx; then
# GetTaskInfo until the task is complete), from one seeder and from two, over TCP and over uTP
# (the seeders offer only that transport, so both downloaders use it; every run gets seeders of
# its own). The service runs with its
# 40960 B/s upload limit on every task, as always. Runs alternate; every run checks the file byte
# for byte. Prints the medians of the time from the request to the complete file
# (download-seconds) and of each process's wall time, CPU time and peak memory, with the ratios.
# The service is a detached process: the CPU and peak of a service case are bt_bench's own, and
# bt_bench prints the service's (service-cpu-seconds, service-peak-kib) into the run's log, whose
# medians follow the table.
#   bench/bt/run.sh <path to bt_bench> [work folder, default a new one in /tmp]
# BT_MIB (256) sets the file size, REPS (5) the rounds, TRANSPORTS ("tcp utp") the transports.
set -euo pipefail

BENCH=${1:?usage: run.sh <bt_bench> [work folder]}
BENCH=$(readlink -f "$BENCH")
source "$(dirname "$0")/../p2sdrv/nginx.sh"
source "$(dirname "$0")/../alternate.sh"
WORK=${2:-$(mktemp -d /tmp/bt-bench.XXXXXX)}
BT_MIB=${BT_MIB:-256}
REPS=${REPS:-5}
TRANSPORTS=${TRANSPORTS:-tcp utp}
FIGURE=download-seconds
mkdir -p "$WORK/www" "$WORK/nginx" "$WORK/out"
chmod 755 "$WORK"  # nginx workers run as an unprivileged user
SEEDERS=()
stop_seeders() {
  for pid in "${SEEDERS[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${SEEDERS[@]}"; do wait "$pid" 2> /dev/null || true; done
  SEEDERS=()
}
cleanup() {
  stop_seeders
  stop_nginx
  rm -rf "$WORK"
}
trap cleanup EXIT

TRACKER_PORT=$(free_port)
write_nginx_conf "$TRACKER_PORT" 'location = /announce { default_type text/plain; }'
echo "d8:intervali1800e5:peers0:e" > "$WORK/www/announce"
start_nginx "$TRACKER_PORT" || { echo "run.sh: nginx did not start" >&2; exit 1; }

echo "making a torrent of $BT_MIB MiB (1 MiB pieces) in $WORK ..."
MAGNET=$("$BENCH" make "$WORK" "$BT_MIB" --announce="http://127.0.0.1:$TRACKER_PORT/announce")
MAGNET=${MAGNET%%&tr=*}  # the magnet cases reach the seeders through x.pe alone
EXPECT=$WORK/seed/song.bin

# start_seeder <name> <transport>: a seeder offering only that transport; its port in SEEDER_PORT.
start_seeder() {
  rm -f "$WORK/$1.port"
  "$BENCH" seed "$WORK/song.torrent" "$WORK/seed" --transport="$2" --port-file="$WORK/$1.port" \
    > "$WORK/$1.log" 2>&1 &
  SEEDERS+=($!)
  for _ in $(seq 1 600); do [ -f "$WORK/$1.port" ] && break; sleep 0.05; done
  SEEDER_PORT=$(cat "$WORK/$1.port")
}

# announce_peers <port...>: the tracker's reply names these seeders on 127.0.0.1.
announce_peers() {
  python3 - "$WORK/www/announce" "$@" << 'PY'
import struct, sys
peers = b"".join(bytes([127, 0, 0, 1]) + struct.pack(">H", int(p)) for p in sys.argv[2:])
open(sys.argv[1], "wb").write(b"d8:intervali1800e5:peers%d:" % len(peers) + peers + b"e")
PY
}

clear_out() { rm -rf "$WORK/out" && mkdir -p "$WORK/out"; }
after_run() {
  case $1 in
    service-*)
      awk '$1 == "service-cpu-seconds" { c = $2 } $1 == "service-peak-kib" { p = $2 }
           END { print c + 0, p + 0 }' "$WORK/run.log" >> "$WORK/use.$1" ;;
  esac
}
# service_use <label>: the medians of the service's own CPU time and peak memory in that case.
service_use() {
  local median=$((($(wc -l < "$WORK/use.$1") + 1) / 2)) cpu peak
  cpu=$(sort -n -k1 "$WORK/use.$1" | sed -n "${median}p" | cut -d' ' -f1)
  peak=$(sort -n -k2 "$WORK/use.$1" | sed -n "${median}p" | cut -d' ' -f2)
  printf "  %-26s the service itself: cpu %.2f s  peak %.1f MiB\n" "$1" "$cpu" \
    "$(echo "scale=1; $peak/1024" | bc)"
}

# Every run meets seeders started for it (a long-lived libtorrent seeder drifts over runs, uTP
# most), and the tracker names them.
fresh_seeders() {
  stop_seeders
  local ports=() i
  for ((i = 1; i <= SEEDER_COUNT; i++)); do
    start_seeder "seeder$i" "$TRANSPORT"
    ports+=("$SEEDER_PORT")
  done
  announce_peers "${ports[@]}"
  LINK=$MAGNET
  for port in "${ports[@]}"; do LINK="$LINK&x.pe=127.0.0.1:$port"; done
  echo "$LINK" > "$WORK/link"
}
fresh_seeders_and_out() {
  fresh_seeders
  clear_out
}

for TRANSPORT in $TRANSPORTS; do
  for SEEDER_COUNT in 1 2; do
    echo "== $TRANSPORT, $SEEDER_COUNT seeder(s)"
    name=$TRANSPORT-$SEEDER_COUNT
    add_case "bare-$name-magnet" fresh_seeders_and_out \
      bash -c '"$0" bare "$(cat "$1")" "$2" --expect="$3"' "$BENCH" "$WORK/link" "$WORK/out" "$EXPECT"
    add_case "service-$name-magnet" fresh_seeders \
      bash -c '"$0" service "$(cat "$1")" --expect="$2"' "$BENCH" "$WORK/link" "$EXPECT"
    add_case "bare-$name-torrent" fresh_seeders_and_out \
      "$BENCH" bare "$WORK/song.torrent" "$WORK/out" --expect="$EXPECT"
    add_case "service-$name-torrent" fresh_seeders \
      "$BENCH" service "$WORK/song.torrent" --expect="$EXPECT"
    run_cases "$REPS"
    ratio "service-$name-magnet" "bare-$name-magnet"
    ratio "service-$name-torrent" "bare-$name-torrent"
    service_use "service-$name-magnet"
    service_use "service-$name-torrent"
  done
done
stop_seeders
