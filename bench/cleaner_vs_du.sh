#!/usr/bin/env bash
# The storage cleaner's searches against `du -sx` over the same synthetic home: for 100,000 and
# for 1,000,000 files (a few large ones per category among empty ones, 1,000 to a folder), one
# untimed `du -sx` warms the cache, then `du -sx` and `HalvoraCloud --test-scan` (the whole
# analysis: one walk of the home for the five searches, then the apps, caches and downloads) are
# timed in the same run, a few rounds, to the millisecond. Prints the analysis's seconds over
# du's (the goal: at most 1.5), each category's line as the command printed it, and the scan's
# peak memory (the goal: at most 64 MB, within 10 % between the two sizes: it keeps the items it
# lists, never a list of every path).
#
#   bench/cleaner_vs_du.sh [path/to/HalvoraCloud]
#
# SIZES overrides the file counts ("100000 1000000"), ROUNDS the rounds of which the best counts
# (3), WORK the folder the homes are made in.
set -euo pipefail
cd "$(dirname "$0")/.."
app=${1:-build/bin/HalvoraCloud}
[ -x "$app" ] || { echo "não achei $app (compile antes: ninja -C build HalvoraCloud)" >&2; exit 1; }
sizes=${SIZES:-"100000 1000000"}
work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/hlv-cleaner-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$app" "$work" "${ROUNDS:-3}" $sizes <<'PY'
import os, subprocess, sys, time

app, work, rounds, sizes = sys.argv[1], sys.argv[2], int(sys.argv[3]), [int(n) for n in sys.argv[4:]]
MB = 1000 * 1000

def allocate(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        os.posix_fallocate(f.fileno(), 0, size)

def make_home(home, files):
    names = ["a.txt", "b.jpg", "c.pdf", "d.mp4", "e.zip", "f.c", "g.json", "h.png"]
    per_folder = 1000
    for folder in range(files // per_folder):
        top = os.path.join(home, "Projetos" if folder % 2 else "Documentos", "p%03d" % (folder // 100), "f%04d" % folder)
        os.makedirs(top, exist_ok=True)
        for index in range(per_folder):
            open(os.path.join(top, "%05d-%s" % (index, names[index % len(names)])), "wb").close()
    big = {"Big/disk.img": 1100 * MB, "Videos/film.mkv": 300 * MB, "Videos/clip.mp4": 80 * MB,
           "Pictures/photo.tiff": 40 * MB, "Pictures/art.psd": 60 * MB, "Docs/report.pdf": 30 * MB,
           "Docs/sheet.xlsx": 20 * MB, "Downloads/setup.deb": 90 * MB, "Downloads/pack.tar.gz": 50 * MB,
           ".cache/browser/blob": 120 * MB, "Applications/Tool.AppImage": 70 * MB}
    for name, size in big.items():
        allocate(os.path.join(home, name), size)
    old = time.time() - 200 * 86400
    os.utime(os.path.join(home, "Downloads/setup.deb"), (old, old))

def timed(argv, env=None):
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    return time.monotonic() - start, output.decode(), usage.ru_maxrss / 1024.0, status

peaks = {}
for files in sizes:
    home = os.path.join(work, "home-%d" % files)
    made = time.monotonic()
    make_home(home, files)
    print("casa sintética de %d arquivos feita em %.1fs" % (files, time.monotonic() - made))
    subprocess.run(["du", "-sx", home], stdout=subprocess.DEVNULL, check=True)  # warms the cache
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache",
               XDG_CONFIG_HOME=home + "/.config", HLV_BASE=home + "/.hlv", QT_QPA_PLATFORM="offscreen")
    # The best of a few rounds of each, one after the other, so a busy machine weighs on both alike.
    du_seconds, scan_seconds, peak, lines = None, None, 0.0, []
    for _ in range(rounds):
        seconds, _, _, _ = timed(["du", "-sx", home])
        du_seconds = seconds if du_seconds is None else min(du_seconds, seconds)
        seconds, output, round_peak, status = timed([app, "--test-scan"], env)
        if status != 0:
            sys.exit("--test-scan terminou com status %d" % status)
        if scan_seconds is None or seconds < scan_seconds:
            scan_seconds, lines = seconds, output.splitlines()
        peak = max(peak, round_peak)
    peaks[files] = peak
    print("du -sx: %.3fs   análise inteira (--test-scan): %.3fs   %.2f × du (meta: até 1.5)   "
          "pico de memória: %.1f MB (melhor de %d)" % (du_seconds, scan_seconds, scan_seconds / du_seconds, peak,
                                                       rounds))
    for line in lines:
        print("  " + line)
    subprocess.run(["rm", "-rf", home], check=True)

if len(peaks) == 2:
    small, large = sorted(peaks)
    print("memória: %.1f MB com %d arquivos, %.1f MB com %d (%.1f %% a mais)" % (
        peaks[small], small, peaks[large], large, 100.0 * (peaks[large] - peaks[small]) / peaks[small]))
PY
