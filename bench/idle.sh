#!/usr/bin/env bash
# The app at rest (bench/idle.cpp): the real HalvoraCloud signed in on the stand-in server with
# FILES files synced (20,000 by default), measured for SECONDS (60 by default) with the panel
# shown, hidden, and signed out. Runs it in a private session bus with a keyring unlocked for the
# run and private home and settings folders, as the tests run.
#
#   bench/idle.sh [path/to/idle_bench]
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bin/idle_bench}
[ -x "$bench" ] || { echo "não achei $bench (compile antes: ninja -C build idle_bench)" >&2; exit 1; }
bench=$(cd "$(dirname "$bench")" && pwd)/$(basename "$bench")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hlv-idle-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 -p "$scratch/runtime" "$scratch/home" "$scratch/tmp"
export XDG_RUNTIME_DIR="$scratch/runtime" HOME="$scratch/home" TMPDIR="$scratch/tmp"
export XDG_DATA_HOME="$scratch/home/.local/share"
cat >"$scratch/session" <<'SESSION'
#!/usr/bin/env bash
set -uo pipefail
eval "$(printf 'hlv-bench\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
exec "$@"
SESSION
chmod +x "$scratch/session"
dbus-run-session -- "$scratch/session" "$bench" "${FILES:-20000}" "${SECONDS_EACH:-60}"
