#!/usr/bin/env bash
# Makes (once) the Wine prefix the Windows build is tested in, and makes it
# safe: a new prefix links COM1 to /dev/ttyS0 by itself, and on many machines
# that is a real UART and the system console. Every COM link is removed; the
# tests link their own ports to pseudo-terminals (null-modem). The device
# mount manager, which would put the links back, never runs in our prefixes.
#   tests/wine/prefix.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "$1")
. "$(dirname "$0")/env.sh" "$prefix"
removeComLinks() { find "$prefix/dosdevices" -maxdepth 1 -iname 'com*' -exec rm -f {} + 2>/dev/null || true; }
if [ ! -f "$prefix/.veltris-ready" ]; then
  mkdir -p "$prefix"
  # The links may appear while the prefix is being made: gone before and after.
  removeComLinks
  DISPLAY= "$wine" wineboot --init >/dev/null 2>&1 || true
  "$wineserver" -w 2>/dev/null || true
  removeComLinks
  # The user's folders (Documents, Desktop, ...) may be links to this
  # machine's home folders: the tests keep theirs inside the prefix.
  for d in "$prefix"/drive_c/users/*/*; do
    [ -L "$d" ] && rm -f "$d" && mkdir -p "$d"
  done
  # Under a virtual X server Wine must take the screen's size from the core
  # protocol, not from RandR (or it assumes 1024 x 768).
  DISPLAY= "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /t REG_SZ /d N /f >/dev/null 2>&1
  # No window manager runs on the tests' X server: Wine frames, places and
  # maximises the windows itself, as Windows does (a maximised window's
  # rectangle reaches 4 pixels past each side of the screen).
  DISPLAY= "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  "$wineserver" -w 2>/dev/null || true
  touch "$prefix/.veltris-ready"
fi
removeComLinks
# Nothing in the prefix may lead to a machine's own serial port.
if find "$prefix/dosdevices" -maxdepth 1 -lname '/dev/ttyS*' | grep -q .; then
  echo "prefix.sh: $prefix still links a COM port to a serial port of this machine" >&2
  exit 1
fi
echo "$prefix"
