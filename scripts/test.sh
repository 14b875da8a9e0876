#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test headless: under Xvfb (real
# OpenGL through Mesa) and inside a private D-Bus session with an unlocked keyring; then
# the core tests under ASan + UBSan and a replay of every fuzz target's corpus.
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

status=0
(cd "${NUVRA_BUILD_DIR:-$root/build}" && xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- bash -c 'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    ctest --output-on-failure --timeout 600 "$@"' ctest "$@") || status=1
# A test selection (ctest arguments) runs only the main build's tests.
[[ $# -eq 0 ]] || exit $status

# The Debian package of that build, installed into a clean Debian 12 root and started there.
if [[ $(id -u) -eq 0 ]]; then
  bash "$root/scripts/package.sh" --test --build-dir "${NUVRA_BUILD_DIR:-$root/build}" || status=1
else
  echo "package test skipped: it needs root for its chroot"
fi

# One clang build with AddressSanitizer and UndefinedBehaviorSanitizer (no QML app): the
# core tests run through ctest, then every fuzz target is replayed over its seed corpus.
san=${NUVRA_FUZZ_BUILD_DIR:-$root/build-fuzz}
cmake -S "$root" -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DNUVRA_FUZZ=ON >/dev/null
cmake --build "$san" --parallel "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$san" && QT_QPA_PLATFORM=offscreen dbus-run-session -- bash -c \
  'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
   ctest --output-on-failure --timeout 600') || status=1

for corpus in "$root"/fuzz/corpus/*/; do
  target=fuzz_$(basename "$corpus")
  if QT_QPA_PLATFORM=offscreen "$san/fuzz/$target" -runs=0 "$corpus" >"$san/$target.replay.log" 2>&1; then
    echo "$target: corpus replayed clean ($(ls "$corpus" | wc -l) inputs)"
  else
    echo "$target: FAILED on its corpus"; tail -40 "$san/$target.replay.log"; status=1
  fi
done
exit $status
