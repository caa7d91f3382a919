# The Wine environment the Windows build is tested in, set up in this one
# place for every script that runs Wine (sourced, the prefix as argument):
#   . tests/wine/env.sh PREFIX
# A 64-bit prefix; Wine quiet unless WINEDEBUG asks otherwise; the device
# mount manager off, as it would link COM ports to this machine's serial
# ports; Wine's menu builder off, as it would write menu entries, icons and
# file associations for what is installed into the home folder of whoever
# runs the tests, where they would outlive the uninstall. $wine and
# $wineserver are the programs to run (VELTRIS_WINE and VELTRIS_WINESERVER
# name others).
export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mountmgr.sys=d;winemenubuilder.exe=d"
wine=${VELTRIS_WINE:-/usr/lib/wine/wine64}
wineserver=${VELTRIS_WINESERVER:-/usr/lib/wine/wineserver}

# What Wine has written into the home folder since the file STAMP was made:
# the menu entries, icons, menus and desktop links it makes for a program
# installed in a prefix (files naming the program or Wine), one a line.
#   wineHomeWrites STAMP
wineHomeWrites() {
  find "$HOME/.local/share/applications" "$HOME/.local/share/icons" "$HOME/.config/menus" \
    "$HOME/.local/share/desktop-directories" "$HOME/Desktop" -newer "$1" \
    \( -iname '*veltris*' -o -iname 'wine-*' \) 2>/dev/null | sort || true
}
