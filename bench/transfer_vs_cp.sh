#!/usr/bin/env bash
# hlv-transfer against cp -a and rsync -a on the same source and destination file systems:
# (a) a few large files, (b) many 4 KiB files, with 1, 4 and 8 workers; then the pass over
# an already copied tree against a bare stat walk (find -printf). Prints times and ratios.
#
#   bench/transfer_vs_cp.sh [path/to/hlv-transfer]
#
# Sizes: LARGE_COUNT files of LARGE_MB MiB, SMALL_COUNT files of 4 KiB. The work folder
# is made under $TMPDIR (or /tmp) unless BENCH_DIR names one; it is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
worker=${1:-build/bin/hlv-transfer}
[ -x "$worker" ] || { echo "não achei $worker (compile antes: ninja -C build hlv-transfer)" >&2; exit 1; }
worker=$(realpath "$worker")
large_count=${LARGE_COUNT:-8}
large_mb=${LARGE_MB:-256}
small_count=${SMALL_COUNT:-100000}

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/hlv-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The worker treats the home folder's file system as the computer's own disk: a destination
# there counts as present, and no floor keeps it waiting.
export HOME="$work"

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

make_large() {
    mkdir -p "$1/Videos/brutos"
    for i in $(seq 1 "$large_count"); do
        head -c "$((large_mb * 1048576))" /dev/urandom >"$1/Videos/brutos/video$i.mov"
    done
}

# 100 top folders of 10 sub-folders each, files spread evenly.
make_small() {
    local per=$(((small_count + 999) / 1000)) made=0
    head -c 4096 /dev/urandom >"$work/seed"
    for t in $(seq -w 0 99); do
        for s in $(seq 0 9); do
            local folder="$1/Top$t/sub$s"
            mkdir -p "$folder"
            local n=$((small_count - made < per ? small_count - made : per))
            [ "$n" -le 0 ] && return 0
            (cd "$folder" && for f in $(seq 1 "$n"); do printf '' >"f$f"; done && for f in $(seq 1 "$n"); do cat "$work/seed" >"f$f"; done)
            made=$((made + n))
        done
    done
}

timed() {  # prints the seconds a command takes
    sync
    local start end
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    elapsed "$start" "$end"
}

run_set() {  # name source
    local name=$1 src=$2
    echo "== $name =="
    # Warm the page cache once, so that every contender reads the same way.
    find "$src" -type f -exec cat {} + >/dev/null
    local cp_time rsync_time=""
    cp_time=$(timed cp -a "$src" "$work/cp-$name")
    rm -rf "$work/cp-$name"
    printf '  cp -a               %8.2f s\n' "$cp_time"
    if command -v rsync >/dev/null; then
        rsync_time=$(timed rsync -a "$src/" "$work/rsync-$name/")
        rm -rf "$work/rsync-$name"
        printf '  rsync -a            %8.2f s\n' "$rsync_time"
    fi
    for workers in 1 4 8; do
        local t
        t=$(timed "$worker" --src "$src" --dst "$work/hlv-$name-$workers" --job "$work/job-$name-$workers" \
            --floor-gb 0 --real-floor-gb 0 --workers "$workers")
        grep -q '"state":"concluido"' "$work/job-$name-$workers/status.json" ||
            echo "  (hlv-transfer com $workers não terminou conferido)"
        printf '  hlv-transfer -w %d   %8.2f s   %s x cp' "$workers" "$t" "$(ratio "$t" "$cp_time")"
        [ -n "$rsync_time" ] && printf '   %s x rsync' "$(ratio "$t" "$rsync_time")"
        echo
        if [ "$workers" != 4 ]; then rm -rf "$work/hlv-$name-$workers" "$work/job-$name-$workers"; fi
    done
}

echo "hlv-transfer $worker; trabalho em $work ($(df -h --output=fstype,avail "$work" | tail -1))"
make_large "$work/large"
run_set large "$work/large"
rm -rf "$work/large" "$work/hlv-large-4" "$work/job-large-4"

make_small "$work/small"
run_set small "$work/small"

echo "== passada sobre a cópia completa ($small_count arquivos) =="
walk=$(timed find "$work/small" "$work/hlv-small-4" -printf '%s %p\n')
printf '  find -printf (origem e destino)   %8.2f s\n' "$walk"
rerun=$(timed "$worker" --src "$work/small" --dst "$work/hlv-small-4" --job "$work/job-small-4" \
    --floor-gb 0 --real-floor-gb 0)
printf '  retomada, partes já conferidas    %8.2f s   %s x find\n' "$rerun" "$(ratio "$rerun" "$walk")"
fresh=$(timed "$worker" --src "$work/small" --dst "$work/hlv-small-4" --job "$work/job-fresh" \
    --floor-gb 0 --real-floor-gb 0)
printf '  retomada sem registros do job     %8.2f s   %s x find\n' "$fresh" "$(ratio "$fresh" "$walk")"
