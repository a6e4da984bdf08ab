# What the online drive's benchmarks share, sourced after `cd` to the repository with $build set,
# the programs they need in $programs and the work folder's name in $name: the checks, a D-Bus
# session and a keyring of their own, a work folder (the home, data and cache folders inside it)
# removed at the end with the stand-in server and HLVFinder stopped, the stand-in server started
# at $base, and the time helpers.
for program in $programs; do
    [ -x "$build/bin/$program" ] || { echo "não achei $build/bin/$program (compile antes: cmake --build $build)" >&2; exit 1; }
done
[ -w /dev/fuse ] || { echo "/dev/fuse não pode ser usado aqui: sem montagem FUSE" >&2; exit 1; }
if [ -z "${HLV_BENCH_SESSION:-}" ]; then
    exec dbus-run-session -- env HLV_BENCH_SESSION=1 "$0" "$build"
fi

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/$name-XXXXXX")
server=""
finder=""
cleanup() {
    [ -n "$finder" ] && kill "$finder" 2>/dev/null && wait "$finder" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"
# A keyring of this run only, unlocked.
eval "$(printf 'bench' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

"$build/bin/hlv-devserver" --port 0 >"$work/server.out" &
server=$!
for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.05; done
base=$(head -n 1 "$work/server.out")
