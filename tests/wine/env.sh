# The Wine environment the Windows build is tested in, set up in this one
# place for every script that runs Wine (sourced, the prefix as argument):
#   . tests/wine/env.sh PREFIX
# A 64-bit prefix; Wine quiet unless WINEDEBUG asks otherwise; the device
# mount manager off, as it would link COM ports to this machine's serial
# ports. $wine and $wineserver are the programs to run (VELTRIS_WINE and
# VELTRIS_WINESERVER name others).
export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mountmgr.sys=d"
wine=${VELTRIS_WINE:-/usr/lib/wine/wine64}
wineserver=${VELTRIS_WINESERVER:-/usr/lib/wine/wineserver}
