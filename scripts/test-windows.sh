#!/usr/bin/env bash
# The Windows build under Wine: its test suites (CTest, with Wine as the
# emulator), then the installer and the installed program on a virtual X
# server, as a user on Windows meets them.
#   scripts/test-windows.sh [WINDOWS_BUILD] [LINUX_BUILD]
#
# Serial ports: a Windows program cannot hold the master side of a
# pseudo-terminal, so the ports are pairs of pseudo-terminals joined by the
# Linux build's null-modem tool, linked into the prefix as COM ports: the
# tests' program side COM11..COM14, the scale's side COM21..COM24, and COM1
# with COM9 for the installed program. No COM link of the prefix ever leads to
# a serial port of this machine (tests/wine/prefix.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
win=$(realpath "${1:-build-windows}")
linux=$(realpath "${2:-build}")
prefix=$("$here/tests/wine/prefix.sh" "$win/wine")
export VELTRIS_WINE_PREFIX=$prefix
. "$here/tests/wine/env.sh" "$prefix"

# Where the tests find Qt's and the compiler's libraries.
qt=$(sed -n 's/^VELTRIS_WINDOWS_QT:[A-Z]*=//p' "$win/CMakeCache.txt")
gccdir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
pthreaddir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
winpath() { printf 'Z:%s' "${1//\//\\}"; }
export VELTRIS_WINE_PATH="$(winpath "$qt/bin");$(winpath "$gccdir");$(winpath "$pthreaddir")"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  find "$prefix/dosdevices" -maxdepth 1 -iname 'com*' -exec rm -f {} + 2>/dev/null || true
}
trap cleanup EXIT

# One Wine server for the whole run: each program then starts in well under a
# second instead of several.
# (Its output is an object dump when it ends: not ours to show.)
"$wineserver" -p > /dev/null 2>&1
# The prefix's own services start with the first program: before the tests,
# so that no test's time goes to them.
"$wine" cmd /c exit 0 >/dev/null 2>&1 || true
dos=$prefix/dosdevices
ready=$(mktemp -u)
mkfifo "$ready"
"$linux/null-modem" "$dos/com11" "$dos/com21" "$dos/com12" "$dos/com22" "$dos/com13" "$dos/com23" \
  "$dos/com14" "$dos/com24" "$dos/com1" "$dos/com9" > "$ready" &
pids+=($!)
read -r -t 10 line < "$ready"
rm -f "$ready"
[ "$line" = ready ] || { echo "test-windows: the null-modem pairs did not start" >&2; exit 1; }
export VELTRIS_TEST_COM_PAIRS=COM11:COM21,COM12:COM22,COM13:COM23,COM14:COM24

echo "== the test suites under Wine"
(cd "$win" && ctest --output-on-failure -j 1 ${CTEST_ARGS:-})

echo "== veltris --find-scale under Wine"
# The simulator's own pseudo-terminal linked as COM4: the Windows program's
# line settings reach it through Wine's serial driver, and it garbles what
# it sends as a port at those settings would receive it. Shortened times,
# as in the Linux build's table.
findScale() { # RATE-FRAMING FORMAT INTERVAL EXPECTED
  local out
  out=$(mktemp)
  "$linux/scale-sim" --line "$1" --format "$2" --interval "$3" --link "$dos/com4" > "$out" &
  local sim=$!
  for _ in $(seq 50); do [ -s "$out" ] && break; sleep 0.1; done
  local said
  said=$(cd "$win" && VELTRIS_FIND_SCALE_PACE=0.3 timeout 60 "$here/tests/wine/run.sh" bin/veltris.exe --find-scale=COM4 --yes 2>/dev/null | tr -d '\r') || true
  kill "$sim"; wait "$sim" 2>/dev/null || true
  rm -f "$out" "$dos/com4"
  case "$said" in
    *"COM4 ("*"): $4"*) echo "  $1 $2: found" ;;
    *) echo "test-windows: --find-scale on $1 $2 said: $said" >&2; exit 1 ;;
  esac
}
findScale 2400-7E1 header 150 "2400 bit/s, 7 data bits, even parity, 1 stop bit — lines like"
findScale 115200-7N2 command 0 "115200 bit/s, 7 data bits, no parity, 2 stop bits — lines like"

echo "== the installer and the installed program under Wine"
# The tests' Wine server knows no display (its desktop runs without one):
# the installed program starts with a server of its own, on the X server
# that its test starts.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
"$here/tests/wine/installed_program_test.sh" "$win" "$prefix" "$dos/com9"
