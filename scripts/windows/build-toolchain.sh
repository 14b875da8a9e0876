#!/usr/bin/env bash
# Builds the MinGW-w64 Qt 6.4.2 that scripts/windows/build.sh uses, from Debian's source
# packages, into PREFIX (default /opt/qt6-mingw), as ../shared/toolchains/ was made:
# qtbase, shadertools, declarative, websockets, httpserver, networkauth, multimedia (Media
# Foundation), svg and 5compat, then QtKeychain (Credential Manager) and QCoro.
# Needs about 6 GB of disk and, on 8 jobs, about 25 minutes. Usage:
#   scripts/windows/build-toolchain.sh [PREFIX]      (NUVRA_TOOLCHAIN_WORK: the work folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${1:-/opt/qt6-mingw}
work=${NUVRA_TOOLCHAIN_WORK:-$root/build-toolchain}
jobs=${NUVRA_JOBS:-$(nproc)}
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
host_cmake=/usr/lib/x86_64-linux-gnu/cmake

bash "$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 qt6-declarative-dev-tools qt6-shadertools-dev qt6-base-dev-tools \
  dpkg-dev xz-utils curl
for tool in gcc g++; do
  $sudo update-alternatives --set "x86_64-w64-mingw32-$tool" "/usr/bin/x86_64-w64-mingw32-$tool-posix" >/dev/null
done

# Debian's sources of the same release as the binary packages.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "Adding a deb-src entry for Debian's archive"
  $sudo tee /etc/apt/sources.list.d/nuvra-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  $sudo apt-get update -qq
fi

mkdir -p "$work/src"
cd "$work/src"
modules=(qt6-base qt6-shadertools qt6-declarative qt6-websockets qt6-httpserver qt6-networkauth
         qt6-multimedia qt6-svg qt6-5compat qtkeychain qcoro)
missing=()
for package in "${modules[@]}"; do
  ls -d "$package"-*/ "qt${package#qt6-}-everywhere-src-6.4.2/" >/dev/null 2>&1 && continue
  apt-get source -qq "$package" >/dev/null 2>&1 && ls -d "$package"-*/ >/dev/null 2>&1 && continue
  # Debian's archive here has been seen without the svg and 5compat tarballs: then take
  # the Qt project's own release of the same version, from NUVRA_QT_SOURCES or its site.
  name=qt${package#qt6-}-everywhere-src-6.4.2.tar.xz
  if [[ $package == qt6-* && -f "${NUVRA_QT_SOURCES:-/nonexistent}/$name" ]]; then
    tar -xJf "$NUVRA_QT_SOURCES/$name" && continue
  fi
  if [[ $package == qt6-* ]] && curl -fsSL -o "$name" "https://download.qt.io/archive/qt/6.4/6.4.2/submodules/$name" 2>/dev/null; then
    tar -xJf "$name" && continue
  fi
  missing+=("$package")
done
if (( ${#missing[@]} )); then
  echo "No sources for: ${missing[*]} (neither Debian's archive nor download.qt.io answered)." >&2
  echo "Put qt<module>-everywhere-src-6.4.2.tar.xz for each in a folder named by NUVRA_QT_SOURCES;" >&2
  echo "building the rest now, so that only those are left." >&2
fi
src_of() {
  local d
  for d in "$work/src/$1"-*/ "$work/src/${1#qt6-}"-*/ "$work/src/qt${1#qt6-}-everywhere-src-6.4.2/"; do
    [[ -d "$d" ]] && { echo "${d%/}"; return; }
  done
  echo "No source folder for $1" >&2; exit 1
}

if [[ ! -x "$prefix/bin/qt-cmake" ]]; then
  cat >"$work/mingw-w64.cmake" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC
  mkdir -p "$work/qtbase"
  (cd "$work/qtbase" && "$(src_of qt6-base)/configure" -xplatform win32-g++ \
     -device-option CROSS_COMPILE=x86_64-w64-mingw32- -qt-host-path /usr -prefix "$prefix" \
     -release -nomake examples -nomake tests -opengl desktop -no-dbus -no-icu -qt-zlib -qt-pcre \
     -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -no-feature-sql -- \
     -DCMAKE_TOOLCHAIN_FILE="$work/mingw-w64.cmake" -DQT_HOST_PATH_CMAKE_DIR=$host_cmake \
     -DFEATURE_tabletevent=OFF -DFEATURE_printsupport=OFF)
  # Debian's source strips the Wacom header the tablet code needs; QtPrintSupport does not
  # link against the DirectWrite font engine; direct2d stays on for that font database.
  cmake --build "$work/qtbase" --parallel "$jobs"
  $sudo cmake --install "$work/qtbase"
fi

# Media Foundation: MinGW's import libraries and headers are lower case where Qt's build
# names them in mixed case.
mingw=/usr/x86_64-w64-mingw32
caseinc=$work/case-include
mkdir -p "$caseinc/QtCore"
for pair in Dbt.h:dbt.h InitGuid.h:initguid.h Mferror.h:mferror.h Mfidl.h:mfidl.h \
            Mfreadwrite.h:mfreadwrite.h Wmcodecdsp.h:wmcodecdsp.h \
            Functiondiscoverykeys_devpkey.h:functiondiscoverykeys_devpkey.h; do
  ln -sf "$mingw/include/${pair#*:}" "$caseinc/${pair%%:*}"
done
ln -sf "$prefix/include/QtCore/qurl.h" "$caseinc/QUrl.h"

module() {  # source package, extra configure arguments...
  local package=$1; shift
  [[ " ${missing[*]} " == *" $package "* ]] && return
  local out="$work/${package#qt6-}"
  [[ -f "$out/.installed" ]] && return
  mkdir -p "$out"
  (cd "$out" && "$prefix/bin/qt-configure-module" "$(src_of "$package")" -- \
     -DQT_HOST_PATH_CMAKE_DIR=$host_cmake -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF "$@")
  cmake --build "$out" --parallel "$jobs"
  $sudo cmake --install "$out"
  touch "$out/.installed"
}
module qt6-shadertools
module qt6-declarative
module qt6-websockets
module qt6-httpserver
module qt6-networkauth
module qt6-multimedia -DWMF_MF_LIBRARY=$mingw/lib/libmf.a -DWMF_MFUUID_LIBRARY=$mingw/lib/libmfuuid.a \
  -DWMF_MFPLAT_LIBRARY=$mingw/lib/libmfplat.a -DWMF_MFCORE_LIBRARY=$mingw/lib/libmfcore.a \
  -DWMF_PROPSYS_LIBRARY=$mingw/lib/libpropsys.a -DCMAKE_CXX_FLAGS=-I$caseinc
module qt6-svg
module qt6-5compat

library() {  # source package, configure arguments...
  local package=$1; shift
  [[ " ${missing[*]} " == *" $package "* ]] && return
  local out="$work/$package"
  [[ -f "$out/.installed" ]] && return
  "$prefix/bin/qt-cmake" -S "$(src_of "$package")" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQT_HOST_PATH_CMAKE_DIR=$host_cmake -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  cmake --build "$out" --parallel "$jobs"
  $sudo cmake --install "$out"
  touch "$out/.installed"
}
library qtkeychain -DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF
library qcoro -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF -DQCORO_WITH_QTDBUS=OFF \
  -DQCORO_WITH_QTWEBSOCKETS=OFF -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=ON
if (( ${#missing[@]} )); then
  echo "MinGW Qt in $prefix, without: ${missing[*]}" >&2
  exit 1
fi
echo "MinGW Qt in $prefix"
