#!/usr/bin/env bash
# The installer and the installed program under Wine, on a virtual X server of
# 1024 x 768 with no task bar:
#  - the installer (silent) puts the program, its libraries and the help file
#    under Program Files, with a Start menu entry and an uninstaller;
#  - started as the Start menu starts it (--desktop), the program makes
#    Documents\Veltris with the default settings (COM1, 9600 bit/s, 8N1) and
#    opens COM1, its main window comes up maximised;
#  - bytes the scale sends on COM1 reach the transcript (its journal) and the
#    --log file, exactly;
#  - Ctrl+Q closes the channel, writes the settings file back and ends;
#  - with --type, each weighing is typed into Notepad, which has the focus;
#  - the uninstaller removes everything it installed.
#   tests/wine/installed_program_test.sh WINDOWS_BUILD PREFIX SCALE_END
# SCALE_END is the device of the null-modem pair whose other end is COM1.
set -euo pipefail
win=$1
prefix=$2
scale=$3
. "$(dirname "$0")/env.sh" "$prefix"
fail() {
  echo "FAILED: $*" >&2
  [ -n "${DISPLAY:-}" ] && import -window root "$win/installed-program-failed.png" 2>/dev/null || true
  exit 1
}
pass() { echo "passed: $*"; }

setup=$(ls "$win"/Veltris-*-win64-setup.exe | head -n1)
[ -f "$setup" ] || fail "no installer in $win"

pids=()
cleanup() {
  # Wine's processes end before their X server does (a Wine server that
  # loses its display prints its whole object table).
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A virtual screen of the size the layout's worked example is made for.
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$fifo" 2>/dev/null &
pids+=($!)
read -r -t 10 display < "$fifo" || fail "Xvfb did not start"
rm -f "$fifo"
export DISPLAY=:$display

# --- install
"$wine" "$setup" /S
app="$prefix/drive_c/Program Files/Veltris"
for f in veltris.exe veltris.hlp Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
         libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll Uninstall.exe; do
  [ -f "$app/$f" ] || fail "the installer did not put $f in Program Files\\Veltris"
done
user=$(ls "$prefix/drive_c/users" | grep -vx Public | head -n1)
link=$(find "$prefix/drive_c" -path '*Start Menu*' -name 'Veltris.lnk' | head -n1)
[ -n "$link" ] || fail "no Start menu entry"
"$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltris' >/dev/null 2>&1 ||
  fail "no uninstaller entry in the registry"
pass "installed: program, libraries, help file, Start menu entry, uninstaller"

# --- the first start from the Start menu
docs="$prefix/drive_c/users/$user/Documents/Veltris"
rm -rf "$docs"
log="$prefix/drive_c/veltris-smoke.log"
rm -f "$log"
"$wine" 'C:\Program Files\Veltris\veltris.exe' --desktop --log 'C:\veltris-smoke.log' &
pids+=($!)
program=$!
for _ in $(seq 100); do [ -f "$docs/setuprs232.txt" ] && break; sleep 0.1; done
[ "$(od -An -c "$docs/setuprs232.txt" | tr -s ' ')" = "$(printf '1\r\n7\r\n1\r\n4\r\n1\r\n' | od -An -c | tr -s ' ')" ] ||
  fail "Documents\\Veltris\\setuprs232.txt does not hold the default settings"
pass "first start made Documents\\Veltris with the default settings"

# The splash for 4 s, then the main window, maximised.
# (A box captioned "Veltris" may be up too, such as the report of a journal
# recovered from an earlier run: the main window is the large one.)
window=""
WIDTH=0 HEIGHT=0
for _ in $(seq 150); do
  for candidate in $(xdotool search --onlyvisible --name '^Veltris$' 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$candidate")"
    if [ "$WIDTH" -ge 1000 ] && [ "$HEIGHT" -ge 700 ]; then window=$candidate; break 2; fi
    window=$candidate
  done
  sleep 0.1
done
[ -n "$window" ] || fail "the main window did not come up"
[ "$WIDTH" -ge 1000 ] && [ "$HEIGHT" -ge 700 ] || fail "the main window is ${WIDTH}x${HEIGHT}, not maximised"
# Windows' maximised frame reaches 4 pixels past each side of the screen: the
# outer bounds the layout is made for (W 1032, H 776, T -4 on 1024 x 768).
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$X,$Y,$WIDTH,$HEIGHT" = "-4,-4,1032,776" ] ||
  fail "the maximised window's outer bounds are $X,$Y ${WIDTH}x${HEIGHT}, not -4,-4 1032x776"
pass "main window maximised: outer bounds -4,-4 1032x776"

# --- what the scale sends
weights=$(mktemp)
printf 'ST,GS,+00012.50  g\r\nST,GS,+00013.75  g\r\n' > "$weights"
cat "$weights" > "$scale"
journal=""
for _ in $(seq 50); do
  cmp -s "$log" "$weights" && break
  sleep 0.1
done
cmp -s "$log" "$weights" || fail "the --log file does not hold what the scale sent"
rm -f "$weights"
pass "the --log file holds exactly what the scale sent"
for _ in $(seq 50); do
  journal=$(grep -rlF 'ST,GS,+00013.75' "$prefix/drive_c/users/$user/AppData/Local/Veltris" 2>/dev/null | head -n1 || true)
  [ -n "$journal" ] && break
  sleep 0.1
done
[ -n "$journal" ] || fail "the transcript's journal did not receive the bytes"
pass "the transcript received the bytes (journal $(basename "$journal"))"
import -window root "$win/installed-program.png" 2>/dev/null || true

# --- Ctrl+Q: channel closed, settings written back, the program ends
rm -f "$docs/setuprs232.txt"
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program" 2>/dev/null && fail "the program did not end at Ctrl+Q"
[ "$(od -An -c "$docs/setuprs232.txt" | tr -s ' ')" = "$(printf '1\r\n7\r\n1\r\n4\r\n1\r\n' | od -An -c | tr -s ' ')" ] ||
  fail "Ctrl+Q did not write the settings file back"
pass "Ctrl+Q wrote the settings file and ended the program"

# --- typing the weighings into Notepad (--type): the user clicks into
# Notepad's page, the scale sends two weights, Notepad saves what it got.
typed="$prefix/drive_c/typed.txt"
: > "$typed"
"$wine" 'C:\Program Files\Veltris\veltris.exe' --desktop --type '{weight}{enter}' &
pids+=($!)
program=$!
window=""
for _ in $(seq 150); do
  for candidate in $(xdotool search --onlyvisible --name '^Veltris$' 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$candidate")"
    if [ "$WIDTH" -ge 1000 ]; then window=$candidate; break 2; fi
  done
  sleep 0.1
done
[ -n "$window" ] || fail "the main window did not come up with --type"
"$wine" notepad 'C:\typed.txt' &
pids+=($!)
notepad=""
for _ in $(seq 100); do
  notepad=$(xdotool search --onlyvisible --name 'typed' 2>/dev/null | head -n1 || true)
  [ -n "$notepad" ] && break
  sleep 0.1
done
[ -n "$notepad" ] || fail "Notepad did not come up"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$notepad")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
sleep 0.5
printf 'ST,GS,+00012.50  g\r\nUS,GS,+00013.01  g\r\nST,GS,+00013.75  g\r\n' > "$scale"
sleep 2
xdotool key --clearmodifiers ctrl+s
for _ in $(seq 50); do [ -s "$typed" ] && break; sleep 0.1; done
got=$(od -An -c "$typed" | tr -s ' ')
[ "$got" = "$(printf '12.50\r\n13.75\r\n' | od -An -c | tr -s ' ')" ] ||
  fail "Notepad holds '$got', not the two weighings typed"
pass "each weighing typed into Notepad (read back from the saved file)"
import -window root "$win/typing-notepad.png" 2>/dev/null || true
# Both asked to close, as the task list asks a window.
"$wine" taskkill /im notepad.exe >/dev/null 2>&1 || true
"$wine" taskkill /im veltris.exe >/dev/null 2>&1 || true
for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program" 2>/dev/null && fail "the program did not end when asked to close"

# --- uninstall
"$wine" 'C:\Program Files\Veltris\Uninstall.exe' /S
for _ in $(seq 100); do [ -f "$app/veltris.exe" ] || break; sleep 0.1; done
[ ! -f "$app/veltris.exe" ] || fail "the uninstaller left the program behind"
pass "uninstalled"
echo "installed program: all passed"
