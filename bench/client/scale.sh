#!/usr/bin/env bash
# How the cost of adding and listing songs grows with the download list: the median wall time of
# one `tunehaul-cli add --link ...`, of one `add --links FILE` with 200 songs and of one
# `tunehaul-cli list` (every song's first progress from the running service), with 0, 1,000 and
# 10,000 songs already listed.
#
#   bash bench/client/scale.sh [BUILD] [RUNS]      (BUILD defaults to build, RUNS to 9)
#   TUNEHAUL_CLI=/path/to/other/tunehaul-cli bash bench/client/scale.sh build-rel
#                                                  (times another tunehaul-cli on the same data)
#
# Each case is a sandbox of its own under BUILD/bench-scale/ (home folder, registry, runtime
# folder, service state) with the download service registered and kept running, as it runs on a
# venue machine. The listed songs are what a venue's list holds after a while: the two list
# files are written directly in their formats (most songs complete, the last 20 waiting).
#
# Whether the service holds a task for every listed song (BENCH_SERVICE_TASKS):
#   none (the default)  the service's task database is empty. This times the client: loading and
#                       writing its lists, and one creation in the service, whose cost does not
#                       depend on the client's list.
#   all                 the service's task database (database.ini, docs/task-database.md) is
#                       written with one task per listed song, as on a venue machine. The service
#                       then rewrites that whole database for every task it creates, so its share
#                       grows with the list (this shows it; at 10,000 tasks a run takes minutes).
# BENCH_CASES overrides the list sizes ("0 1000 10000"); BENCH_LINKS=no times only add --link. Sandboxes are kept between
# invocations; delete BUILD/bench-scale to build them anew.
#
# Every run starts from the same lists: the lists are put back and the tasks a run created are
# deleted from the service after it, outside the timing. The cases take turns run by run, so a
# slow moment of the machine falls on all of them alike. No download starts: `add` only queues.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-9}
CLI=${TUNEHAUL_CLI:-$PWD/$BUILD/client/cli/tunehaul-cli}
SERVICE=$PWD/$BUILD/service/ZFPlatformService
WORK=$PWD/$BUILD/bench-scale
read -r -a CASES <<< "${BENCH_CASES:-0 1000 10000}"
SERVICE_TASKS=${BENCH_SERVICE_TASKS:-none}
case "$SERVICE_TASKS" in none | all) ;; *) echo "BENCH_SERVICE_TASKS is none or all"; exit 2 ;; esac
BATCH=200
for program in "$CLI" "$SERVICE"; do
  [ -x "$program" ] || { echo "missing $program (build tunehaul-cli and ZFPlatformService)"; exit 1; }
done
if grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$BUILD/CMakeCache.txt" 2>/dev/null; then :; else
  echo "note: $BUILD is not a Release build; its figures are not the program's"
fi

# The environment of one case's sandbox.
sandbox_env() {
  local box=$WORK/$SERVICE_TASKS-n$1
  echo HOME="$box/home" XDG_CONFIG_HOME="$box/home/.config" XDG_DATA_HOME="$box/home/.local/share" \
    XDG_STATE_HOME="$box/home/.local/state" XDG_RUNTIME_DIR="$box/run" \
    TUNEHAUL_REGISTRY_DIR="$box/registry" ZFPS_STATE_DIR="$box/state" \
    TUNEHAUL_DEPLOYMENT="$box/deployment.ini" ZFPS_IDLE_TIMEOUT_MS=60000
}
in_box() {
  local n=$1
  shift
  env $(sandbox_env "$n") "$@"
}

# "记录i=value" lines of a list file as UTF-16LE with its byte-order mark, from "value" lines.
write_list() {
  local section=$1 file=$2 lines=$3
  {
    printf '\xff\xfe'
    { printf '[%s]\r\n' "$section"; printf 'itemcount=%d\r\n' "$(wc -l < "$lines")"
      awk '{ printf "记录%d=%s\r\n", NR - 1, $0 }' "$lines"; } | iconv -f UTF-8 -t UTF-16LE
  } > "$file"
}

setup_case() {
  local n=$1 box=$WORK/$SERVICE_TASKS-n$1
  [ -f "$box/ready" ] && return
  rm -rf "$box"
  mkdir -p "$box/registry" "$box/state" "$box/run" "$box/home/.config/Tunehaul/v1/dat" "$box/template"
  chmod 700 "$box/run"
  printf '[Servers]\nWebServer = http://127.0.0.1:9\nDownloadServer = http://127.0.0.1:9\nStatsServer = http://127.0.0.1:9/clientaction\nSearchSite = http://127.0.0.1:9\n' \
    > "$box/deployment.ini"
  in_box "$n" "$SERVICE" -RegServer > /dev/null
  echo "setting up $n listed songs in $box" >&2
  local tasks=$box/tasks.txt songs=$box/songs.txt
  awk -v n="$n" 'BEGIN { for (i = 1; i <= n; i++) {
      state = i > n - 20 ? 5 : 3
      printf "%d|0|%d|http://127.0.0.1:9/songs/%06d.mp4|\\songs\\%06d.mp4|%d\n", i, state, i, i, 3000000 + i } }' > "$tasks"
  awk -v n="$n" 'BEGIN { for (i = 1; i <= n; i++)
      printf "%d|歌曲 %d|歌手 %d|%d|mp4|流行|国语|\\songs\\%06d.mp4\n", i, i, i % 97, 3000000 + i, i }' > "$songs"
  # The service's task database in its documented format, its id counter past the listed ids;
  # with "all", one HTTP task per listed song under the id the lists hold, not started.
  local items=0
  [ "$SERVICE_TASKS" = all ] && items=$n
  awk -v n="$items" -v counter="$n" -v dir="$box/home/Downloads" 'BEGIN {
      printf "[Database]\r\nItemCount=%d\r\nTaskIndex=%d\r\n", n, counter
      printf "enable_p2s=1\r\nenable_p2p=1\r\nenable_bt=1\r\nenable_resume=1\r\nenable_repeat=0\r\n"
      printf "enable_addshare=1\r\ntitle=DownloadMng\r\nTabPercent=40\r\n"
      for (i = 1; i <= n; i++) {
        printf "[Item_%d]\r\nLink=http://127.0.0.1:9/songs/%06d.mp4\r\nReferer=\r\nRename=\r\n", i - 1, i
        printf "Path=%s\r\nTaskIndex=%d\r\nHandleID=0\r\nIndexBeg=0\r\nIndexEnd=0\r\n", dir, i
        printf "Filename=\r\nFileSize=0\r\nDownloaded=0\r\nPercent=0\r\nCompleted=0\r\nError=0\r\n" } }' \
    > "$box/state/database.ini"
  write_list "tunehaul Downlaod List" "$box/template/dwcorelist.db" "$tasks"
  write_list "tunehaul item List" "$box/template/dwitemlist.db" "$songs"
  # The songs one `add --links` run sends: new links, each run the same.
  : > "$box/batch.txt"
  for ((i = 1; i <= BATCH; i++)); do
    printf '%s\t\\new\\%06d.mp4\t%d\n' "http://127.0.0.1:9/new/$(printf %06d "$i").mp4" "$i" $((4000000 + i)) >> "$box/batch.txt"
  done
  touch "$box/ready"
}

restore_lists() {
  local box=$WORK/$SERVICE_TASKS-n$1
  cp "$box/template/dwcorelist.db" "$box/template/dwitemlist.db" "$box/home/.config/Tunehaul/v1/dat/"
}

# Deletes the tasks a run created ("added: task N" lines of its output) from the service.
delete_created() {
  local n=$1 out=$2
  local ids
  ids=$(sed -n 's/^\(line [0-9]*: \)\{0,1\}added: task \([0-9]*\).*$/\2/p' "$out" | tr '\n' ' ')
  [ -n "$ids" ] && in_box "$n" "$CLI" delete $ids > /dev/null 2>&1 || true
  restore_lists "$n"
}

# One timed run; prints milliseconds.
timed_add() {
  local n=$1 kind=$2 box=$WORK/$SERVICE_TASKS-n$1
  local out=$box/run.out
  local start end
  if [ "$kind" = link ]; then
    start=$(date +%s%N)
    in_box "$n" "$CLI" add --link "http://127.0.0.1:9/one/$RANDOM$RANDOM.mp4" --path '\one\song.mp4' --size 1234567 > "$out" 2>&1 || true
    end=$(date +%s%N)
  else
    start=$(date +%s%N)
    in_box "$n" "$CLI" add --links "$box/batch.txt" > "$out" 2>&1 || true
    end=$(date +%s%N)
  fi
  grep -q 'added: task' "$out" || { echo "add failed in case $n ($kind):" >&2; head -5 "$out" >&2; exit 1; }
  delete_created "$n" "$out"
  echo $(((end - start) / 1000))
}

# One timed `list`; prints microseconds.
timed_list() {
  local n=$1 box=$WORK/$SERVICE_TASKS-n$1
  local start end
  start=$(date +%s%N)
  in_box "$n" "$CLI" list > "$box/list.out" 2>&1 || { echo "list failed in case $n:" >&2; head -5 "$box/list.out" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); printf "%.1f", v[m] / 1000 }'; }

for n in "${CASES[@]}"; do setup_case "$n"; done
declare -A times
for n in "${CASES[@]}"; do
  restore_lists "$n"
  timed_add "$n" link > /dev/null  # starts the service and warms the caches
done
links_supported=${BENCH_LINKS:-yes}
"$CLI" help | grep -q -- '--links' || links_supported=no
for ((run = 0; run < RUNS; run++)); do
  for ((k = 0; k < ${#CASES[@]}; k++)); do
    n=${CASES[$(((k + run) % ${#CASES[@]}))]}
    times[link_$n]+="$(timed_add "$n" link) "
    [ "$links_supported" = yes ] && times[links_$n]+="$(timed_add "$n" links) "
    times[list_$n]+="$(timed_list "$n") "
  done
done

echo "tunehaul-cli: $CLI"
echo "median of $RUNS runs, wall time in ms; service tasks for the listed songs: $SERVICE_TASKS"
printf '%-16s %18s %24s %12s\n' "songs listed" "add --link (1)" "add --links ($BATCH)" "list"
for n in "${CASES[@]}"; do
  one=$(echo ${times[link_$n]} | tr ' ' '\n' | median)
  if [ "$links_supported" = yes ]; then
    many=$(echo ${times[links_$n]} | tr ' ' '\n' | median)
  else
    many="(not run)"
  fi
  printf '%-16s %18s %24s %12s\n' "$n" "$one" "$many" "$(echo ${times[list_$n]} | tr ' ' '\n' | median)"
done
empty=$(echo ${times[link_0]} | tr ' ' '\n' | median)
for n in "${CASES[@]}"; do
  [ "$n" = 0 ] && continue
  one=$(echo ${times[link_$n]} | tr ' ' '\n' | median)
  awk -v a="$one" -v b="$empty" -v n="$n" 'BEGIN { printf "add --link with %d listed / with none: %.2fx\n", n, a / b }'
done
