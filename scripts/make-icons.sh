#!/usr/bin/env bash
# Renders packaging/icons/app.nuvra.Notes.svg to the PNGs of the hicolor theme
# (packaging/icons/hicolor/<N>x<N>/apps/) and to packaging/windows/app.ico.
# Run it after changing the SVG; the results are committed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pkg-config --exists Qt6Svg || bash "$root/scripts/install-deps.sh"

tmp=$(mktemp -d /tmp/nuvra-icons.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# shellcheck disable=SC2046  # pkg-config output must split into flags
g++ -std=c++20 -O1 -fPIC "$root/scripts/icon-render/render.cpp" -o "$tmp/render" \
    $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
mkdir -p "$tmp/out"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$tmp "$tmp/render" "$root/packaging/icons/app.nuvra.Notes.svg" "$tmp/out"
for f in "$tmp"/out/*.png; do
  n=$(basename "$f" .png)
  mkdir -p "$root/packaging/icons/hicolor/${n}x${n}/apps"
  cp "$f" "$root/packaging/icons/hicolor/${n}x${n}/apps/app.nuvra.Notes.png"
done
mkdir -p "$root/packaging/windows"
cp "$tmp/out/app.ico" "$root/packaging/windows/app.ico"
echo "icons written under packaging/"
