#!/usr/bin/env bash
# The online drive against the stand-in server on loopback, in one run:
#  - a cold read of a 1 GiB file through the mount (cp out of it) against curl -o of the same
#    object, as a ratio of their speeds (goal: at least 0.8);
#  - ls -lR of 10,000 files in 100 folders through the mount right after mounting and once more,
#    against ls -lR of the same tree on the local disk (goals: the first under 2 s, the second
#    within 3 times the local one).
#
#   bench/online_drive.sh [build folder]
#
# Runs in a D-Bus session and a keyring of its own (the account is handed over as the app does)
# and needs /dev/fuse. The work folder is made under $TMPDIR (or /tmp) unless BENCH_DIR names one;
# it is removed at the end. SIZE_MB and FILES change the sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
programs="HLVFinder hlv-devserver drive_handover" name=hlv-drive-bench
. bench/drive_bench_lib.sh
size_mb=${SIZE_MB:-1024}
files=${FILES:-10000}
mkdir -p "$work/local"
email=bench@halvora.local
token=$(curl -sf -X POST "$base/_ctl/account" -d "{\"email\":\"$email\",\"password\":\"x\"}" | sed 's/.*"token":"\([^"]*\)".*/\1/')

# The account: one large file, and the small ones spread over 100 folders.
awk -v files="$files" -v big=$((size_mb * 1048576)) -v email="$email" 'BEGIN {
    printf "{\"email\":\"%s\",\"files\":[{\"path\":\"grande.bin\",\"size\":%d}", email, big
    for (i = 0; i < files; i++) printf ",{\"path\":\"pastas/p%02d/f%05d.txt\",\"size\":%d}", i % 100, i, 1000 + i % 3000
    printf "]}"
}' >"$work/seed.json"
start=$(now)
curl -sf -X POST -H "Content-Type: application/json" "$base/_ctl/seed" --data-binary @"$work/seed.json" >/dev/null
echo "conta semeada em $(elapsed "$start" "$(now)") s: 1 arquivo de $size_mb MiB e $files arquivos em 100 pastas"
# The same tree on the local disk, for ls -lR to compare with.
awk -v files="$files" -v root="$work/local" 'BEGIN {
    for (i = 0; i < files; i++) printf "%s/pastas/p%02d/f%05d.txt %d\n", root, i % 100, i, 1000 + i % 3000
}' >"$work/local.txt"
for p in $(seq -w 0 99); do mkdir -p "$work/local/pastas/p$p"; done
while read -r path size; do truncate -s "$size" "$path"; done <"$work/local.txt"
truncate -s $((size_mb * 1048576)) "$work/local/grande.bin"

printf '%s\n' "$token" | "$build/bin/drive_handover" "$base"
mount="$HOME/CloudStorage/HALVORA-Bench"
start=$(now)
"$build/bin/HLVFinder" cbench0000000000 Bench &
finder=$!
for _ in $(seq 200); do grep -q " $mount " /proc/self/mountinfo && break; sleep 0.05; done
grep -q " $mount " /proc/self/mountinfo || { echo "HLVFinder não montou $mount" >&2; exit 1; }
echo "montado em $(elapsed "$start" "$(now)") s"

start=$(now); ls -lR "$mount" >"$work/ls1.txt"; first=$(elapsed "$start" "$(now)")
start=$(now); ls -lR "$mount" >/dev/null; second=$(elapsed "$start" "$(now)")
ls -lR "$work/local" >/dev/null
start=$(now); ls -lR "$work/local" >/dev/null; local=$(elapsed "$start" "$(now)")
entries=$(grep -c '^-' "$work/ls1.txt")
echo "== ls -lR de $entries arquivos =="
printf '  logo após montar   %8.3f s   (meta: < 2 s)\n' "$first"
printf '  outra vez          %8.3f s   %s x o disco local (meta: <= 3)\n' "$second" "$(ratio "$second" "$local")"
printf '  disco local        %8.3f s\n' "$local"

url=$(curl -sf -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d '{"action":"download","path":"grande.bin"}' "$base/api/files" | sed 's/.*"url":"\([^"]*\)".*/\1/')
start=$(now); curl -sf -o "$work/curl.bin" "$url"; by_curl=$(elapsed "$start" "$(now)")
rm -f "$work/curl.bin"
start=$(now); cp "$mount/grande.bin" "$work/cp.bin"; by_cp=$(elapsed "$start" "$(now)")
cmp -s "$work/cp.bin" <(curl -sf "$url") || { echo "a cópia pela unidade difere do servidor" >&2; exit 1; }
echo "== leitura a frio de $size_mb MiB =="
printf '  curl -o            %8.3f s   %s MiB/s\n' "$by_curl" "$(ratio "$size_mb" "$by_curl")"
printf '  cp pela unidade    %8.3f s   %s MiB/s\n' "$by_cp" "$(ratio "$size_mb" "$by_cp")"
echo "razão de leitura: $(ratio "$by_curl" "$by_cp") (meta: >= 0.8)"
