#!/usr/bin/env bash
# Installs the built program into a scratch prefix and into a DESTDIR, builds
# the Debian package and unpacks it into a scratch root, and checks in each
# that the files are there, the desktop entry and metainfo validate, the
# package passes lintian, and the installed program, run from another folder
# with no environment variable, finds its help file.
# usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
scratch=$(mktemp -d /tmp/veltris-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
unset VELTRIS_HELP_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }

expect_layout() { # ROOT PREFIX
  local root=$1 prefix=$2 size
  for f in bin/veltris share/veltris/veltris.hlp share/applications/veltris.desktop \
           share/metainfo/org.veltris.Veltris.metainfo.xml share/man/man1/veltris.1.gz \
           share/doc/veltris/copyright share/doc/veltris/changelog.gz; do
    [ -e "$root$prefix/$f" ] || fail "$root$prefix/$f is missing"
  done
  for size in 16 24 32 48 64 128 256; do
    local icon="$root$prefix/share/icons/hicolor/${size}x${size}/apps/veltris.png"
    [ -f "$icon" ] || fail "$icon is missing"
    [ "$(od -An -tx1 -j16 -N8 "$icon" | tr -d ' \n')" = "$(printf '%08x%08x' "$size" "$size")" ] ||
      fail "$icon is not ${size}x${size}"
  done
  [ "$(find "$root$prefix/share/veltris" -iname veltris.hlp | wc -l)" = 1 ] || fail "more than one help file"
  desktop-file-validate "$root$prefix/share/applications/veltris.desktop" || fail "desktop entry does not validate"
  appstreamcli validate --no-net "$root$prefix/share/metainfo/org.veltris.Veltris.metainfo.xml" > /dev/null ||
    fail "metainfo does not validate"
  grep -q "version=\"$version\"" "$root$prefix/share/metainfo/org.veltris.Veltris.metainfo.xml" ||
    fail "metainfo lacks version $version"
  # Run from another folder, no environment: the help file beside the program.
  local found
  found=$(cd / && env -u VELTRIS_HELP_DIR "$root$prefix/bin/veltris" --print-help-file)
  [ "$found" = "$root$prefix/share/veltris/veltris.hlp" ] || fail "help lookup answered '$found'"
  [ "$("$root$prefix/bin/veltris" --version)" = "veltris $version" ] || fail "--version"
}

version=$("$build/veltris" --version | cut -d' ' -f2)

echo "== install into a prefix"
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
expect_layout "" "$scratch/prefix"

echo "== install into a DESTDIR"
DESTDIR="$scratch/dest" cmake --install "$build" --prefix /opt/veltris > /dev/null
expect_layout "$scratch/dest" /opt/veltris

echo "== the Debian package"
(cd "$build" && cpack -G DEB -B "$scratch/pkg" > "$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$scratch"/pkg/veltris_"$version"_*.deb)
[ -f "$deb" ] || fail "no veltris_${version}_<arch>.deb"
[ "$(dpkg-deb -f "$deb" Package)" = veltris ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libc6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"
dpkg-deb -c "$deb" > "$scratch/contents"
grep -q "./usr/bin/veltris$" "$scratch/contents" || fail "package lacks /usr/bin/veltris"
dpkg-deb -x "$deb" "$scratch/root"
expect_layout "$scratch/root" /usr
# Debian's own checks: the package shows no error and no warning.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" > "$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log"; fail "lintian"; }
echo "install test: all good"
