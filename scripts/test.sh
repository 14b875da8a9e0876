#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test headless: under Xvfb (real
# OpenGL through Mesa) and inside a private D-Bus session with an unlocked keyring.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
# Kills a writer mid-save again and again; every acknowledged save must survive.
bash "$root/scripts/crash-test.sh" 50

# Qt, Mesa, PulseAudio and the keyring write under HOME and XDG folders: keep them throw-away.
sandbox=$(mktemp -d /tmp/nuvra-test.XXXXXX)
trap 'rm -rf "$sandbox"' EXIT
export HOME=$sandbox/home XDG_RUNTIME_DIR=$sandbox/runtime XDG_CACHE_HOME=$sandbox/cache \
       XDG_CONFIG_HOME=$sandbox/config XDG_DATA_HOME=$sandbox/data
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export QT_QUICK_CONTROLS_STYLE=Material

cd "${NUVRA_BUILD_DIR:-$root/build}"
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- bash -c 'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    ctest --output-on-failure --timeout 600 "$@"' ctest "$@"
