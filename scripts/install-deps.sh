#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
set -euo pipefail
# Xvfb and the window managers run the window-manager tests (xfwm4, metacity, marco,
# kwin-x11 and mutter in a session bus from dbus-bin; marco with the MATE settings schemas
# of mate-settings-daemon-common; i3-wm the tiling one, with i3status feeding its bar
# (i3bar, i3-msg telling where windows are); weston, mutter and kwin-wayland with
# qt6-wayland for the program as a Wayland client, kwin-style-breeze for the frame KWin draws
# on a KDE desktop; sway the tiling Wayland one, its swaymsg telling where windows are);
# wmctrl and xdotool ask the window manager to restore,
# minimise and resize the window, as a user does (and activate a spreadsheet for the typing tests);
# libxtst-dev types into the active window (XTEST); libxcb talks to the window manager, libwayland
# asks a Wayland compositor whether it draws window frames.
# dpkg-dev computes the package's dependencies; the desktop tools validate its files, lintian the package.
# poppler-utils (pdftotext, pdftoppm) reads back the weighing reports the tests make.
# dbus-daemon runs the private session bus the remote-desktop portal's stand-in serves on in the
# typing tests (the program reaches the portal through Qt's D-Bus module, part of qt6-base-dev).
packages=(build-essential cmake pkg-config qt6-base-dev libgl-dev libxcb1-dev libwayland-dev libgtest-dev xvfb openbox fonts-dejavu-core
  xfwm4 metacity icewm weston xwayland qt6-wayland dbus-bin marco mate-settings-daemon-common
  kwin-x11 kwin-wayland kwin-style-breeze mutter i3-wm i3status sway wmctrl xdotool libxtst-dev
  dpkg-dev desktop-file-utils appstream lintian poppler-utils dbus-daemon)
# The typing tests type weighings into LibreOffice Calc and read its cells back
# over its UNO socket (python3-uno); libxtst-dev above is the program's XTEST.
# `make test` asks for them (the office is large, the build does not need it).
[ "${1:-}" = "--office" ] && packages+=(libreoffice-calc python3-uno)
# Fuzzing needs clang and its sanitizer and fuzzer runtimes.
[ "${1:-}" = "--fuzz" ] && packages+=(clang libclang-rt-dev)
# The Windows build: the mingw-w64 cross compiler (posix threads), Ninja for
# the Qt build, NSIS for the installer, Wine to run the tests.
[ "${1:-}" = "--windows" ] && packages+=(g++-mingw-w64-x86-64-posix ninja-build nsis wine wine64 fonts-wine xdotool imagemagick)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
