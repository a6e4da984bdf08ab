#!/usr/bin/env bash
# What one change costs the online drive, against the stand-in server on loopback, in one run:
#  - cp -r of 300 files of 2 KB into the drive, until the server lists them all, and rm -rf of a
#    folder of 100 files, until the server lists none of them, in an account of 10,000 files and
#    in one of 10 (goal: the large account within 1.5 times the small one);
#  - the same 300 files sent by the server client alone, one after the other (goal: the drive
#    within 2 times of it).
#
#   bench/online_drive_changes.sh [build folder]
#
# Runs in a D-Bus session and a keyring of its own and needs /dev/fuse. The work folder is made
# under $TMPDIR (or /tmp) unless BENCH_DIR names one; it is removed at the end. FILES and COPIES
# change the sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
programs="HLVFinder hlv-devserver drive_handover wire_upload" name=hlv-changes-bench
. bench/drive_bench_lib.sh
large=${FILES:-10000}
copies=${COPIES:-300}

# The files to copy in: COPIES files of 2 KB.
mkdir -p "$work/novos"
for i in $(seq -w 1 "$copies"); do head -c 2048 /dev/urandom >"$work/novos/n$i.txt"; done

# How many of the listing's paths begin with $2, in the account of token $1.
listed() {
    curl -sf -H "Authorization: Bearer $1" "$base/api/files?all=sync" |
        grep -o "\"path\":\"$2[^\"]*\"" | wc -l
}
# Waits until `listed $1 $2` gives $3; fails after 10 minutes. A look every 0.25 s: the stand-in
# builds each listing under its one lock, so looking more often slows the drive being timed.
until_listed() {
    for _ in $(seq 2400); do [ "$(listed "$1" "$2")" -eq "$3" ] && return 0; sleep 0.25; done
    echo "o servidor nunca listou $3 de $2" >&2
    exit 1
}

# One account of $1 files (plus a folder of 100 to delete) on a drive of its own: sets cp_s and rm_s.
run() {
    local files=$1 name=$2
    local email="bench$files@halvora.local"
    local token
    token=$(curl -sf -X POST "$base/_ctl/account" -d "{\"email\":\"$email\",\"password\":\"x\"}" |
        sed 's/.*"token":"\([^"]*\)".*/\1/')
    awk -v files="$files" -v email="$email" 'BEGIN {
        printf "{\"email\":\"%s\",\"files\":[", email
        for (i = 0; i < files; i++) printf "%s{\"path\":\"pastas/p%02d/f%05d.txt\",\"size\":%d}", i ? "," : "", i % 100, i, 1000 + i % 3000
        for (i = 0; i < 100; i++) printf ",{\"path\":\"apagar/a%03d.txt\",\"size\":100}", i
        printf "]}"
    }' >"$work/seed.json"
    curl -sf -X POST -H "Content-Type: application/json" "$base/_ctl/seed" --data-binary @"$work/seed.json" >/dev/null
    export HOME="$work/home-$name" XDG_DATA_HOME="$work/data-$name" XDG_CACHE_HOME="$work/cache-$name"
    mkdir -p "$HOME"
    printf '%s\n' "$token" | "$build/bin/drive_handover" "$base"
    local mount="$HOME/CloudStorage/HALVORA-$name"
    "$build/bin/HLVFinder" "cbench${files}x0000000" "$name" 2>>"$work/finder.log" &
    finder=$!
    for _ in $(seq 400); do grep -q " $mount " /proc/self/mountinfo && break; sleep 0.05; done
    grep -q " $mount " /proc/self/mountinfo || { echo "HLVFinder não montou $mount" >&2; exit 1; }
    ls "$mount" "$mount/apagar" >/dev/null

    local start
    start=$(now)
    cp -r "$work/novos" "$mount/"
    until_listed "$token" "novos/" "$copies"
    cp_s=$(elapsed "$start" "$(now)")
    start=$(now)
    rm -rf "$mount/apagar"
    until_listed "$token" "apagar/" 0
    rm_s=$(elapsed "$start" "$(now)")

    kill "$finder"
    wait "$finder" 2>/dev/null || true
    finder=""
    direct_token=$token
}

run 10 Pequena
small_cp=$cp_s small_rm=$rm_s
run "$large" Grande
large_cp=$cp_s large_rm=$rm_s
direct=$(printf '%s\n' "$direct_token" | "$build/bin/wire_upload" "$base" "$work/novos" direto)

echo "== $copies arquivos de 2 KB copiados para a unidade (cp -r, até o servidor listar todos) =="
printf '  conta de 10 arquivos       %8.3f s\n' "$small_cp"
printf '  conta de %d arquivos    %8.3f s   %s x a conta pequena (meta: <= 1.5)\n' "$large" "$large_cp" "$(ratio "$large_cp" "$small_cp")"
printf '  só o cliente do servidor   %8.3f s   a unidade grande leva %s x (meta: <= 2)\n' "$direct" "$(ratio "$large_cp" "$direct")"
echo "== rm -rf de uma pasta de 100 arquivos (até o servidor não listar nenhum) =="
printf '  conta de 10 arquivos       %8.3f s\n' "$small_rm"
printf '  conta de %d arquivos    %8.3f s   %s x a conta pequena (meta: <= 1.5)\n' "$large" "$large_rm" "$(ratio "$large_rm" "$small_rm")"
