#!/usr/bin/env bash
# FinderMenu::send ("Enviar para o HALVORA Cloud") against cp -a of the same item into the same
# folder on the same file system: (a) a folder of a few large files, (b) a folder of many 4 KiB
# files. Each contender runs ROUNDS times on a warm page cache; the best times and their ratio
# are printed.
#
#   bench/send_vs_cp.sh [path/to/finder_send_bench]
#
# Sizes: LARGE_COUNT files of LARGE_MB MiB, SMALL_COUNT files of 4 KiB. The work folder is made
# under $TMPDIR (or /tmp) unless BENCH_DIR names one; it is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bin/finder_send_bench}
[ -x "$bench" ] || { echo "não achei $bench (compile antes: ninja -C build finder_send_bench)" >&2; exit 1; }
bench=$(realpath "$bench")
large_count=${LARGE_COUNT:-4}
large_mb=${LARGE_MB:-512}
small_count=${SMALL_COUNT:-20000}
rounds=${ROUNDS:-3}

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/hlv-send-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Settings and data home of this run only: the cloud folder setting is the bench's own.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$work/cloud"

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

make_large() {
    mkdir -p "$1"
    for i in $(seq 1 "$large_count"); do head -c "$((large_mb * 1048576))" /dev/urandom >"$1/video$i.mov"; done
}

# 100 folders of 10 sub-folders each, the files spread evenly.
make_small() {
    local per=$(((small_count + 999) / 1000)) made=0
    head -c 4096 /dev/urandom >"$work/seed"
    for t in $(seq -w 0 99); do
        for s in $(seq 0 9); do
            local folder="$1/Top$t/sub$s" n
            mkdir -p "$folder"
            n=$((small_count - made < per ? small_count - made : per))
            [ "$n" -le 0 ] && return 0
            (cd "$folder" && for f in $(seq 1 "$n"); do cat "$work/seed" >"f$f"; done)
            made=$((made + n))
        done
    done
}

run_set() {  # name source
    local name=$1 src=$2 cp_times=() send_times=() t start
    echo "== $name ($(du -sh "$src" | cut -f1), $(find "$src" -type f | wc -l) arquivos) =="
    find "$src" -type f -exec cat {} + >/dev/null  # the same warm cache for both
    for _ in $(seq 1 "$rounds"); do
        sync
        start=$(now)
        cp -a "$src" "$work/cloud/cp-copia"
        cp_times+=("$(echo "$(now) - $start" | bc -l)")
        rm -rf "$work/cloud/cp-copia"
        sync
        t=$("$bench" "$src" "$work/cloud")
        send_times+=("$t")
        rm -rf "$work/cloud/$(basename "$src")"
    done
    local cp_best send_best
    cp_best=$(best "${cp_times[@]}")
    send_best=$(best "${send_times[@]}")
    printf '  cp -a            %8.3f s\n' "$cp_best"
    printf '  FinderMenu::send %8.3f s   %s x cp\n' "$send_best" "$(ratio "$send_best" "$cp_best")"
}

echo "finder_send_bench $bench; trabalho em $work ($(df -h --output=fstype,avail "$work" | tail -1))"
make_large "$work/Grandes"
run_set "arquivos grandes" "$work/Grandes"
rm -rf "$work/Grandes"
make_small "$work/Pequenos"
run_set "arquivos pequenos" "$work/Pequenos"
