#!/usr/bin/env bash
# Runs one Windows program of the build under Wine, as CTest's emulator: the
# prefix made by tests/wine/prefix.sh, Qt's and the compiler's libraries on
# Wine's search path, and the Qt variables passed on (Wine passes WINEQT_X to
# the program as QT_X, and no QT_ variable of its own).
set -euo pipefail
: "${VELTRIS_WINE_PREFIX:?run through scripts/test-windows.sh}"
. "$(dirname "$0")/env.sh" "$VELTRIS_WINE_PREFIX"
[ -n "${VELTRIS_WINE_PATH:-}" ] && export WINEPATH=$VELTRIS_WINE_PATH
for v in QT_QPA_PLATFORM QT_SCALE_FACTOR QT_FONT_DPI; do
  [ -n "${!v:-}" ] && export "WINE$v=${!v}"
done
# Now and then (about once in a thousand starts on a busy machine) Wine ends
# at once with a failure and without a word, before the program is loaded:
# far sooner than any program of ours can run (loading one takes 0.15 s or
# more). Such a start is said on stderr and made once more; a program that
# ran and failed is never run again.
started=$(date +%s%N)
"$wine" "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
status=0
wait "$child" || status=$?
# A signal to this script interrupts the wait: the program's own end is awaited.
while kill -0 "$child" 2>/dev/null; do wait "$child" || status=$?; done
trap - TERM INT HUP
ms=$(( ($(date +%s%N) - started) / 1000000 ))
if [ "$status" -ne 0 ] && [ "$ms" -lt 80 ]; then
  echo "wine/run.sh: Wine ended with status $status after $ms ms, before the program could start; starting it again" >&2
  exec "$wine" "$@"
fi
exit "$status"
