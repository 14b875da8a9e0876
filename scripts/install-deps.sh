#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Nuvra Notes needs.
# Safe to run again: when everything is there it returns at once.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-14 clang libclang-rt-14-dev
  qt6-base-dev qt6-declarative-dev qt6-5compat-dev qt6-multimedia-dev qt6-networkauth-dev
  qt6-httpserver-dev qt6-websockets-dev qt6-svg-dev libqt6svg6 qtkeychain-qt6-dev qcoro-qt6-dev
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-dialogs
  qml6-module-qt-labs-folderlistmodel qml6-module-qtquick-shapes qml6-module-qtqml-workerscript
  qml6-module-qt5compat-graphicaleffects qml6-module-qtmultimedia qml6-module-qttest
  qml6-module-qtqml
  fonts-dejavu-core fonts-noto-color-emoji
  xvfb xauth libgl1-mesa-dri dbus dbus-x11 gnome-keyring libsecret-1-0 pulseaudio
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
