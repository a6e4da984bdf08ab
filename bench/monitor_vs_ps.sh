#!/usr/bin/env bash
# The system monitor's sample against the standard tools, with a few hundred processes running:
# the mean time of one sample (SystemStats::update plus one whole process-sampler pass) against
# one `ps -eo pid=,pcpu=,rss=,comm=` and one `top -bn1` (their start included), as ratios; then
# the monitor's own processor use while it samples both every second for LOAD_SECONDS.
#
#   bench/monitor_vs_ps.sh [path/to/monitor_bench]
#
# EXTRA_PROCESSES idle processes are started for the run (300 by default) and ended at the end.
# ROUNDS samples of each contender are averaged.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bin/monitor_bench}
[ -x "$bench" ] || { echo "não achei $bench (compile antes: ninja -C build monitor_bench)" >&2; exit 1; }
extra=${EXTRA_PROCESSES:-300}
rounds=${ROUNDS:-50}
load_seconds=${LOAD_SECONDS:-60}
export QT_QPA_PLATFORM=offscreen

sleepers=()
cleanup() { [ ${#sleepers[@]} -eq 0 ] || kill "${sleepers[@]}" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 1 "$extra"); do
    sleep 3600 &
    sleepers+=($!)
done

now() { date +%s.%N; }
mean_of() {  # rounds command...: the mean seconds of one run
    local n=$1 start
    shift
    start=$(now)
    for _ in $(seq 1 "$n"); do "$@" >/dev/null; done
    echo "($(now) - $start) / $n" | bc -l
}

# Counted from the folder names alone: a process may end between the listing and a look at its
# folder, which must not end the run.
pids=(/proc/[0-9]*)
processes=${#pids[@]}
echo "== uma amostra ($processes processos, média de $rounds) =="
read -r ours rows < <("$bench" sample "$rounds")
ps_time=$(mean_of "$rounds" ps -eo pid=,pcpu=,rss=,comm=)
top_time=$(mean_of "$rounds" top -bn1)
printf 'monitor: %.2f ms (%s linhas)  ps: %.2f ms  top -bn1: %.2f ms\n' \
    "$(echo "$ours * 1000" | bc -l)" "$rows" "$(echo "$ps_time * 1000" | bc -l)" "$(echo "$top_time * 1000" | bc -l)"
printf 'monitor / ps: %.2f   monitor / top: %.2f   (meta: abaixo de 1)\n' \
    "$(echo "$ours / $ps_time" | bc -l)" "$(echo "$ours / $top_time" | bc -l)"

echo "== uso de processador, uma amostra por segundo por ${load_seconds} s =="
read -r share rows < <("$bench" load "$load_seconds")
printf 'monitor: %.3f%% de um núcleo (meta: abaixo de 1%%)\n' "$(echo "$share * 100" | bc -l)"
