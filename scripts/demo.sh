#!/usr/bin/env bash
# Starts Veltris on the built-in scale simulator: the simulator's line is COM1,
# and the program runs in a folder of its own (demo-run/) whose settings file
# matches the simulator, so the channel opens at start and weights arrive.
# The Weighings window opens beside the main window, and every weighing goes
# to demo-run/weighings.csv. DEMO_FORMAT picks the simulator's family of
# scale output (`build/scale-sim --help` lists them; default header): status
# sends its frames twenty times a second (DEMO_ARGS="--checksum --unit lb"
# adds their checksum, pounds), and other speaks a family the program does
# not know, read by a pattern the demo puts in its formats file.
# DEMO_LINE=random has the simulator speak at a line setting picked at
# random (DEMO_LINE=1200-7O1 at that one): the transcript fills with what a
# port at the wrong settings receives, and Find scale... in the Weighings
# window (or veltris --find-scale) finds the setting.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
run="$top/demo-run"
mkdir -p "$run"
cd "$run"
# COM1, 9600 bit/s, 1 stop bit, 8 data bits, no parity.
[ -f setuprs232.txt ] || printf '1\r\n7\r\n1\r\n4\r\n1\r\n' > setuprs232.txt

format=${DEMO_FORMAT:-header}
interval=400
[ "$format" = status ] && interval=50
if [ "$format" = other ] && [ ! -f "$run/config/veltris/formats" ]; then
  mkdir -p "$run/config/veltris"
  printf '%s\n' '# the demo scale: "WT:+0012.345kg S", S stable, M moving' \
    'WT:(?<weight>[-+]?\d+\.\d+)(?<unit>kg|lb) (?:(?<stable>S)|M)' > "$run/config/veltris/formats"
fi
line=()
if [ "${DEMO_LINE:-}" = random ]; then
  rates=(1200 2400 4800 9600 19200 38400 115200)
  framings=(8N1 7E1 7O1 7N2)
  DEMO_LINE="${rates[RANDOM % ${#rates[@]}]}-${framings[RANDOM % ${#framings[@]}]}"
  echo "The simulator speaks at a setting of its own: Weighings > Find scale... finds it." >&2
fi
[ -n "${DEMO_LINE:-}" ] && line=(--line "$DEMO_LINE")
# shellcheck disable=SC2086
"$top/$build/scale-sim" --link "$run/COM1" --interval "$interval" --format "$format" ${DEMO_ARGS:-} "${line[@]}" > "$run/scale-sim.out" &
sim=$!
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$run/COM1" ] && break; sleep 0.1; done

export VELTRIS_COM1="$run/COM1"
# The demo keeps its port map to itself.
export XDG_CONFIG_HOME="$run/config"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Veltris on a virtual screen (xvfb-run)." >&2
  xvfb-run -a -s "-screen 0 1280x800x24" "$top/$build/veltris" --weighings --csv "$run/weighings.csv"
else
  "$top/$build/veltris" --weighings --csv "$run/weighings.csv"
fi
