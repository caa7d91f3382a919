#!/usr/bin/env bash
# Runs one Windows program of the build under Wine, as CTest's emulator: the
# prefix made by tests/wine/prefix.sh, Qt's and the compiler's libraries on
# Wine's search path, and the Qt variables passed on (Wine passes WINEQT_X to
# the program as QT_X, and no QT_ variable of its own).
set -euo pipefail
: "${VELTRIS_WINE_PREFIX:?run through scripts/test-windows.sh}"
export WINEPREFIX=$VELTRIS_WINE_PREFIX WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mountmgr.sys=d"
[ -n "${VELTRIS_WINE_PATH:-}" ] && export WINEPATH=$VELTRIS_WINE_PATH
for v in QT_QPA_PLATFORM QT_SCALE_FACTOR QT_FONT_DPI; do
  [ -n "${!v:-}" ] && export "WINE$v=${!v}"
done
exec "${VELTRIS_WINE:-/usr/lib/wine/wine64}" "$@"
