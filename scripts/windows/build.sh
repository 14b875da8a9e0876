#!/usr/bin/env bash
# Cross-builds the app and its tests for 64-bit Windows on this Debian machine, with
# MinGW-w64 and a Qt 6.4.2 built for it, into build-win/ (or NUVRA_WIN_BUILD_DIR).
# The Qt is NUVRA_QT_MINGW when set, else /opt/qt6-mingw, unpacked there from the
# toolchain archive (scripts/windows/find-toolchain.sh) when it is missing (its qt-cmake
# names that prefix). Tests run under Wine through ctest (scripts/windows/test.sh).
# Extra arguments go to the configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${NUVRA_WIN_BUILD_DIR:-$root/build-win}
qt=${NUVRA_QT_MINGW:-/opt/qt6-mingw}
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

bash "$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 qt6-declarative-dev-tools qt6-shadertools-dev
# Qt was built with the posix thread model: the compilers must be those.
for tool in gcc g++; do
  if [[ $(readlink -f "/usr/bin/x86_64-w64-mingw32-$tool") != *-posix ]]; then
    $sudo update-alternatives --set "x86_64-w64-mingw32-$tool" "/usr/bin/x86_64-w64-mingw32-$tool-posix" >/dev/null
  fi
done

if [[ ! -x "$qt/bin/qt-cmake" ]]; then
  archive=$(bash "$root/scripts/windows/find-toolchain.sh" || true)
  if [[ "$qt" != /opt/qt6-mingw || -z "$archive" ]]; then
    echo "No MinGW Qt at $qt, and no qt6-mingw-6.4.2.tar.xz to unpack (looked in NUVRA_TOOLCHAINS," >&2
    echo "../shared/toolchains and /work/shared/toolchains): set NUVRA_QT_MINGW to one, or make" >&2
    echo "one with scripts/windows/build-toolchain.sh." >&2
    exit 1
  fi
  echo "Unpacking the MinGW Qt from $archive into /opt/qt6-mingw"
  if [[ -f "$archive.sha256" ]]; then
    (cd "$(dirname "$archive")" && sha256sum --quiet -c "$(basename "$archive").sha256")
  fi
  $sudo tar -xJf "$archive" -C /opt
fi

"$qt/bin/qt-cmake" -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DNUVRA_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/windows/wine-test.sh" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
echo "Windows build in $build: $(find "$build" -maxdepth 3 -name '*.exe' | wc -l) programs"
