# Runs the cases of a benchmark in alternation, sourced by the scripts in bench/: each round runs
# every case once, starting one case further on than the round before, so that no tool gets all
# its runs in a row (a warm page cache, a busy moment of the machine) and each sees the same
# conditions as its peers. Prints the median run of each case and ratios between cases.
#
#   add_case <label> <prepare function or -> <command...>
#   run_cases <rounds>
#   ratio <label A> <label B>
# $WORK must be set (a scratch folder). When a function after_run is defined, it is called with
# the label after every run (to check what the run wrote before the next run clears it). When
# $FIGURE names a figure that the commands print themselves ("<name> <seconds>" on a line of their
# output, such as the time from a request to its complete file, without the set-up around it), its
# median is printed beside the others and compared by ratio too (a run that prints none counts 0).

CASE_LABELS=()
CASE_PREPARE=()
CASE_COMMANDS=()
RESULTS=()

add_case() {
  local label=$1 prepare=$2
  shift 2
  CASE_LABELS+=("$label")
  CASE_PREPARE+=("$prepare")
  CASE_COMMANDS+=("$(printf '%q ' "$@")")
}

# run_cases <rounds>: runs the cases added since the last run_cases and prints, for each, the
# median run's wall time, CPU time (user + system of the command and its children) and peak
# resident memory of its largest process.
run_cases() {
  local rounds=$1 n=${#CASE_LABELS[@]} r k i
  for ((i = 0; i < n; i++)); do : > "$WORK/runs.$i"; done
  for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < n; k++)); do
      i=$(((r + k) % n))
      [ "${CASE_PREPARE[$i]}" = - ] || "${CASE_PREPARE[$i]}"
      sync
      if ! eval "/usr/bin/time -o \"$WORK/time.txt\" -f '%e %U %S %M' ${CASE_COMMANDS[$i]}" \
          > "$WORK/run.log" 2>&1; then
        echo "  ${CASE_LABELS[$i]} failed:"
        tail -20 "$WORK/run.log"
      fi
      if declare -F after_run > /dev/null; then after_run "${CASE_LABELS[$i]}"; fi
      local wall user sys rss figure=0
      read -r wall user sys rss < <(tail -1 "$WORK/time.txt")
      if [ -n "${FIGURE:-}" ]; then
        figure=$(awk -v name="$FIGURE" '$1 == name { print $2; exit }' "$WORK/run.log")
        figure=${figure:-0}
      fi
      echo "$wall $(echo "$user + $sys" | bc) $rss $figure" >> "$WORK/runs.$i"
    done
  done
  for ((i = 0; i < n; i++)); do
    local wall cpu rss figure median=$(((rounds + 1) / 2))
    read -r wall cpu rss _ < <(sort -n "$WORK/runs.$i" | sed -n "${median}p")
    figure=$(sort -n -k4 "$WORK/runs.$i" | sed -n "${median}p" | cut -d' ' -f4)
    if [ -n "${FIGURE:-}" ]; then
      printf "%-28s %s %7.2f s  wall %7.2f s  cpu %7.2f s  peak %7.1f MiB  (median of %d, alternating)\n" \
        "${CASE_LABELS[$i]}" "$FIGURE" "$figure" "$wall" "$cpu" "$(echo "scale=1; $rss/1024" | bc)" "$rounds"
    else
      printf "%-28s wall %7.2f s  cpu %7.2f s  peak %7.1f MiB  (median of %d, alternating)\n" \
        "${CASE_LABELS[$i]}" "$wall" "$cpu" "$(echo "scale=1; $rss/1024" | bc)" "$rounds"
    fi
    RESULTS+=("${CASE_LABELS[$i]} $wall $cpu $rss $figure")
  done
  CASE_LABELS=()
  CASE_PREPARE=()
  CASE_COMMANDS=()
}

# ratio <labelA> <labelB>: A/B of the medians, for wall, cpu and peak.
ratio() {
  local a b aw ac ar af bw bc_ br bf
  a=$(printf '%s\n' "${RESULTS[@]}" | grep "^$1 ")
  b=$(printf '%s\n' "${RESULTS[@]}" | grep "^$2 ")
  read -r _ aw ac ar af <<<"$a"
  read -r _ bw bc_ br bf <<<"$b"
  if [ -n "${FIGURE:-}" ] && [ "$bf" != 0 ]; then
    printf "  %-26s / %-22s %s %.2f  " "$1" "$2" "$FIGURE" "$(echo "scale=4; $af/$bf" | bc)"
  else
    printf "  %-26s / %-22s " "$1" "$2"
  fi
  printf "wall %.2f  cpu %.2f  peak %.2f\n" \
    "$(echo "scale=4; $aw/$bw" | bc)" "$(echo "scale=4; $ac/$bc_" | bc)" \
    "$(echo "scale=4; $ar/$br" | bc)"
}
