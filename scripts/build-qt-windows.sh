#!/usr/bin/env bash
# Builds Qt 6.4.2 for 64-bit Windows from Debian's own qt6-base source, once, into
# a cache outside the work tree ($VELTRIS_CACHE, ~/.cache/veltris by default), and
# prints the prefix it installed. Debian packages no Qt for Windows; its source
# package cross-builds with the host's Qt tools (moc, rcc, uic) from qt6-base-dev.
# About 30 minutes on two cores; later runs find the stamp and return at once.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${VELTRIS_CACHE:-$HOME/.cache/veltris}
version=6.4.2
# The name says what the prefix holds: a prefix built with other modules is
# another one, so that a cache of the old one is never taken for it.
prefix=$cache/qt-$version-win64-print
stamp=$prefix/.veltris-built
if [ -f "$stamp" ]; then echo "$prefix"; exit 0; fi

mkdir -p "$cache/src"
src=$cache/src/qtbase-everywhere-src-$version
if [ ! -f "$src/CMakeLists.txt" ]; then
  # A private apt configuration with one deb-src entry: the system's own sources
  # stay as they are.
  apt=$cache/apt-src
  mkdir -p "$apt/sources" "$apt/lists/partial"
  uri=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)
  [ -n "$uri" ] || uri=http://deb.debian.org/debian
  cat > "$apt/sources/qt-src.sources" <<SRC
Types: deb-src
URIs: $uri
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/sources"
        -o "Dir::State::Lists=$apt/lists" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" -qq update >&2
  (cd "$cache/src" && apt-get "${opts[@]}" -qq source --download-only "qt6-base=$version+dfsg-10" >&2 \
     || apt-get "${opts[@]}" -qq source --download-only qt6-base >&2)
  tar -C "$cache/src" -xf "$cache/src"/qt6-base_$version+dfsg.orig.tar.xz
fi

build=$cache/qt-$version-win64-build
rm -rf "$build" "$prefix"
# Only the modules the program uses (Core, Gui, Widgets, PrintSupport for the
# report) and the windows platform plugin; no OpenGL, no host libraries (Qt's
# bundled copies of zlib, libpng, freetype, harfbuzz, pcre2 are used). The
# three features below do not build from Debian's cleaned source with this
# compiler; without DirectWrite 3 the DirectWrite font engine does not give
# the print engine what it needs, so text is drawn with the system's GDI
# fonts, as the print engine draws it.
cmake -G Ninja -S "$src" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_pkg_config=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=ON \
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
  -DFEATURE_vulkan=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_dynamicgl=OFF \
  -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_directwrite=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF \
  -DFEATURE_system_doubleconversion=OFF >&2
cmake --build "$build" -j "${JOBS:-$(nproc)}" >&2
cmake --install "$build" >&2
rm -rf "$build"
touch "$stamp"
echo "$prefix"
