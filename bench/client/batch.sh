#!/bin/bash
# A venue's batch through the whole client path, beside curl and aria2c on the same files: 200
# songs of 8 MiB, 3 at a time. The reference song library answers the login and each song's
# download check, nginx serves the files, the real download service downloads them, and
# tunehaul-cli queues the batch with one 'add --links' call and downloads it with 'wait'. curl -Z
# and aria2c -j3 fetch the same 200 files from the same nginx. The tools take turns run by run;
# the medians and ratios are printed.
#   bench/client/batch.sh [build folder, default build] [rounds, default 5]
# Needs an optimised build (scripts/run.sh makes one in build/), nginx, curl, aria2c.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(readlink -f "${1:-build}")
ROUNDS=${2:-5}
CLI="$BUILD/client/cli/tunehaul-cli"
SERVICE="$BUILD/service/ZFPlatformService"
for tool in "$CLI" "$SERVICE" "$BUILD/tools/songlib-server/songlib-server"; do
  [ -x "$tool" ] || { echo "batch.sh: $tool is missing; build first" >&2; exit 2; }
done
for tool in nginx curl aria2c bc iconv; do
  command -v "$tool" > /dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "batch.sh: $tool is missing" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/client-bench.XXXXXX)
source bench/p2sdrv/nginx.sh
source bench/alternate.sh
mkdir -p "$WORK/www/batch" "$WORK/out" "$WORK/nginx" "$WORK/registry" "$WORK/state" "$WORK/run" \
  "$WORK/home"
chmod 755 "$WORK"  # nginx workers run as an unprivileged user
chmod 700 "$WORK/run"
SERVER=""
stop_service() {
  local pids
  pids=$(pgrep -f "^$SERVICE" || true)
  [ -z "$pids" ] && return 0
  kill $pids 2> /dev/null || true
  for _ in $(seq 1 200); do pgrep -f "^$SERVICE" > /dev/null || return 0; sleep 0.02; done
  kill -9 $pids 2> /dev/null || true
}
cleanup() {
  stop_service
  [ -n "$SERVER" ] && kill "$SERVER" 2> /dev/null || true
  stop_nginx
  "$SERVICE" -UnregServer > /dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "making 200 files of 8 MiB in $WORK/www ..."
head -c 8M /dev/urandom > "$WORK/www/batch/seed.bin"
for i in $(seq 1 200); do cp "$WORK/www/batch/seed.bin" "$WORK/www/batch/f$i.bin"; done
rm "$WORK/www/batch/seed.bin"
PORT=$(free_port)
write_nginx_conf "$PORT"
start_nginx "$PORT" || { echo "batch.sh: nginx did not start on port $PORT" >&2; exit 1; }
BASE="http://127.0.0.1:$PORT"

# The client and the service in a sandbox of their own under $WORK.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share" \
  XDG_STATE_HOME="$WORK/home/.local/state" XDG_RUNTIME_DIR="$WORK/run" \
  TUNEHAUL_REGISTRY_DIR="$WORK/registry" ZFPS_STATE_DIR="$WORK/state" \
  TUNEHAUL_DEPLOYMENT="$WORK/deployment.ini" ZFPS_BT_INTERFACE=127.0.0.1
"$BUILD/tools/songlib-server/songlib-server" --port 0 --download-port 0 --songs 400 --quiet \
  --deployment-out "$TUNEHAUL_DEPLOYMENT" > "$WORK/server.out" 2>&1 &
SERVER=$!
for _ in $(seq 1 200); do grep -q ready "$WORK/server.out" && break; sleep 0.05; done
grep -q ready "$WORK/server.out" || { cat "$WORK/server.out"; exit 1; }
"$SERVICE" -RegServer > /dev/null
"$CLI" login diamond diamond123 > /dev/null

# Three downloads at a time, as for the peers: MaxDownCount in the settings file (UTF-16).
SETTINGS="$HOME/.config/Tunehaul/v1/dat/Appsetting.cfg"
iconv -f UTF-16 -t UTF-8 "$SETTINGS" | sed 's/^MaxDownCount=.*/MaxDownCount=3/' > "$WORK/settings.txt"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$WORK/settings.txt"; } > "$SETTINGS"
"$CLI" info | grep -q 'MaxDownCount *3' || { echo "batch.sh: MaxDownCount not set" >&2; exit 1; }
CACHE=$("$CLI" info | sed -n 's/^ *CacheDir *//p')

# 200 catalogue songs (their catalogue path and size pass the download check), each with one of
# nginx's files as its link: one line per song, link, path and size separated by tabs.
SEARCH=$(sed -n 's/^SearchSite *= *//p' "$TUNEHAUL_DEPLOYMENT")
{ curl -s "$SEARCH/index.php?q=&n=200&p=1"; echo; } | sed 's/},{/\n/g' |
  sed -n 's/.*"filesize":"\([0-9]*\)".*"filepath":"\([^"]*\)".*/\2\t\1/p' > "$WORK/catalogue.txt"
[ "$(wc -l < "$WORK/catalogue.txt")" = 200 ] || { echo "batch.sh: the catalogue search gave no 200 songs" >&2; exit 1; }
: > "$WORK/songs.list"
: > "$WORK/curl.list"
: > "$WORK/aria.list"
i=0
while IFS=$'\t' read -r path size; do
  i=$((i + 1))
  printf '%s\t%s\t%s\n' "$BASE/batch/f$i.bin" "$path" "$size" >> "$WORK/songs.list"
  printf 'url = "%s"\noutput = "%s"\n' "$BASE/batch/f$i.bin" "$WORK/out/f$i.bin" >> "$WORK/curl.list"
  printf '%s\n  dir=%s\n' "$BASE/batch/f$i.bin" "$WORK/out" >> "$WORK/aria.list"
done < "$WORK/catalogue.txt"

clear_out() { rm -rf "$WORK/out" && mkdir -p "$WORK/out"; }
# Each client run starts as a venue's first batch: no service running, no tasks, no lists.
clear_client() {
  stop_service
  rm -rf "$WORK/state" "$CACHE" "$HOME/.config/Tunehaul/v1/dat/dwcorelist.db" \
    "$HOME/.config/Tunehaul/v1/dat/dwitemlist.db"
  mkdir -p "$WORK/state"
}
after_run() {
  case $1 in
    tunehaul-cli)
      local n
      n=$(find "$CACHE" -name 'f*.bin' -size 8M 2> /dev/null | wc -l)
      [ "$n" = 200 ] || echo "  tunehaul-cli: $n of 200 files downloaded"
      ;;
  esac
}
cat > "$WORK/client.sh" << SCRIPT
set -e
"$CLI" add --links "$WORK/songs.list" > "$WORK/add.out"
"$CLI" wait --timeout 600 > "$WORK/wait.out"
SCRIPT

echo "== 200 songs of 8 MiB, 3 at a time ($ROUNDS rounds)"
add_case curl-Z clear_out curl -s -Z --parallel-max 3 -K "$WORK/curl.list"
add_case aria2c-j3 clear_out aria2c -q -j3 -i "$WORK/aria.list"
add_case tunehaul-cli clear_client bash "$WORK/client.sh"
run_cases "$ROUNDS"
ratio tunehaul-cli curl-Z
ratio tunehaul-cli aria2c-j3
echo "(tunehaul-cli: login check and download check per song against the reference server, the"
echo " download service started on demand, the client's lists written; cpu and peak are the"
echo " command line's own, the service runs outside it)"
