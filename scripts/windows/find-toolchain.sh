#!/usr/bin/env bash
# Prints the path of the MinGW Qt archive (qt6-mingw-6.4.2.tar.xz) when there is one:
# in NUVRA_TOOLCHAINS, ../shared/toolchains beside the checkout, or /work/shared/toolchains.
root=$(cd "$(dirname "$0")/../.." && pwd)
for folder in ${NUVRA_TOOLCHAINS:+"$NUVRA_TOOLCHAINS"} "$root/../shared/toolchains" /work/shared/toolchains; do
  if [[ -f "$folder/qt6-mingw-6.4.2.tar.xz" ]]; then
    echo "$(cd "$folder" && pwd)/qt6-mingw-6.4.2.tar.xz"
    exit 0
  fi
done
exit 1
