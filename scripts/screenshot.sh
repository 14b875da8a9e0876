#!/usr/bin/env bash
# Starts the real app in an Xvfb window with a throw-away data folder and saves a PNG.
#   scripts/screenshot.sh OUT.png [PREFERENCES.json]
# PREFERENCES.json (optional) becomes the app's preferences file before it starts.
# Environment: SIZE (screen, default 1100x760), WAIT (seconds after the window shows,
# default 2), ACTIONS (xdotool commands run before the shot, separated by ';', e.g.
# "key ctrl+n; sleep 1"), KEEP_DATA=1 prints the data folder and keeps it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: screenshot.sh OUT.png [PREFERENCES.json]}
prefs=${2:-}
size=${SIZE:-1100x760}
bash "$root/scripts/install-deps.sh" xdotool imagemagick x11-utils
[[ -x "$root/build/src/app/NuvraNotes" ]] || bash "$root/scripts/build.sh"

tmp=$(mktemp -d /tmp/nuvra-shot.XXXXXX)
cleanup() {
  [[ -n "${app_pid:-}" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null || true
  if [[ "${KEEP_DATA:-}" == 1 ]]; then echo "data kept in $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/runtime XDG_CACHE_HOME=$tmp/cache \
       XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/Nuvra/Nuvra Notes"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
[[ -n "$prefs" ]] && cp "$prefs" "$XDG_DATA_HOME/Nuvra/Nuvra Notes/preferences.json"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"$root/build/src/app/NuvraNotes" >"$tmp/app.log" 2>&1 &
app_pid=$!
if ! xdotool search --sync --onlyvisible --name "Nuvra Notes" >/dev/null 2>&1 & wait_pid=$!; then :; fi
for _ in $(seq 150); do
  kill -0 "$wait_pid" 2>/dev/null || break
  kill -0 "$app_pid" 2>/dev/null || { echo "the app exited:"; cat "$tmp/app.log"; exit 1; }
  sleep 0.1
done
kill "$wait_pid" 2>/dev/null || true
win=$(xdotool search --onlyvisible --name "Nuvra Notes" | head -1)
xdotool windowsize "$win" "${size%x*}" "${size#*x}" windowmove "$win" 0 0 windowactivate --sync "$win" 2>/dev/null || true
# Without a window manager nothing activates the window: give it the keyboard directly.
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep "${WAIT:-2}"
if [[ -n "${ACTIONS:-}" ]]; then
  IFS=';' read -ra steps <<<"$ACTIONS"
  for step in "${steps[@]}"; do
    step=$(echo "$step" | xargs)
    [[ -z "$step" ]] && continue
    if [[ "$step" == sleep* ]]; then sleep "${step#sleep }"; else xdotool $step; fi
  done
  sleep 0.5
fi
/usr/bin/import -window root "$out"
echo "saved $out"
[[ -s "$tmp/app.log" ]] && { echo "--- app output ---"; cat "$tmp/app.log"; } || true
