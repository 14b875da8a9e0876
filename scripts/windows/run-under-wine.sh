#!/usr/bin/env bash
# Runs the Windows build of the app under Wine, in a real window of its own Xvfb screen,
# with a data folder of its own, and optionally saves a screenshot.
#   scripts/windows/run-under-wine.sh [options] [-- app arguments]
#     -b BUILD_DIR     the Windows build (default build-win/, or NUVRA_WIN_BUILD_DIR)
#     -d DATA_FOLDER   the app's --data-folder (default: a new temporary folder)
#     -p PREFS.json    copied into the data folder as preferences.json before the start
#     -s OUT.png       save a screenshot after WAIT seconds (and ACTIONS), then quit;
#                      without -s the app runs until it exits or this script is stopped
# Environment: WINEPREFIX (default /tmp/wineprefix-nuvra-<user>, made on first use),
# SIZE (screen, default 1100x760), WAIT (seconds after the window shows, default 3),
# ACTIONS (xdotool commands before the shot, separated by ';', e.g.
# "key ctrl+n; sleep 1; type 'two words'"), FONTENGINE (freetype, the default, or gdi).
# The app's output is in DATA_FOLDER/wine-app.log; scripts/windows/sample-preferences.json
# is a dozen varied notes (emoji, CJK, markup, checklists, a long body) for -p.
# Under Wine: Qt Quick draws only with the OpenGL back end. Wine has no Segoe UI: its own
# Tahoma and the host's fonts (fontconfig: DejaVu, Liberation, Noto) stand in. Qt's GDI
# font engine crashes when its fallback reaches the host's Noto Color Emoji (a bitmap
# colour font, which Windows' own emoji font is not), so FreeType draws by default; it
# draws that font's emoji at the bitmap's own size (about 109 px), which Windows never does.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${NUVRA_WIN_BUILD_DIR:-$root/build-win}
data="" prefs="" shot=""
while getopts "b:d:p:s:h" opt; do
  case $opt in
    b) build=$OPTARG ;;
    d) data=$OPTARG ;;
    p) prefs=$OPTARG ;;
    s) shot=$OPTARG ;;
    *) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ "${1:-}" == "--" ]] && shift

exe=$build/NuvraNotes.exe
[[ -f "$exe" ]] || { echo "No $exe: build it with scripts/windows/build.sh first." >&2; exit 1; }
for tool in wine Xvfb xdotool xdpyinfo; do
  command -v $tool >/dev/null || { echo "$tool is missing (Debian: wine xvfb xdotool x11-utils)." >&2; exit 1; }
done
[[ -z "$shot" ]] || command -v import >/dev/null || { echo "import is missing (Debian: imagemagick)." >&2; exit 1; }
[[ -z "$prefs" || -f "$prefs" ]] || { echo "No preferences file $prefs." >&2; exit 1; }

qt=${NUVRA_QT_MINGW:-/opt/qt6-mingw}
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
winpath() { echo "Z:${1//\//\\}"; }
export WINEPREFIX=${WINEPREFIX:-/tmp/wineprefix-nuvra-$(id -un)}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPATH="$(winpath "$qt/bin");$(winpath "$gcc_dir");$(winpath /usr/x86_64-w64-mingw32/lib)"
export QSG_RHI_BACKEND=opengl
unset QT_QPA_PLATFORM QT_PLUGIN_PATH QML2_IMPORT_PATH

tmp=$(mktemp -d /tmp/nuvra-wine.XXXXXX)
[[ -n "$data" ]] || data=$tmp/data
mkdir -p "$data"
data=$(cd "$data" && pwd)
[[ -n "$prefs" ]] && cp "$prefs" "$data/preferences.json"
log=$data/wine-app.log

cleanup() {
  [[ -n "${app_pid:-}" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp/x"
  [[ "$data" == "$tmp/data" ]] && echo "data folder: $data (left for a look; remove it when done)"
  [[ "$data" == "$tmp/data" ]] || rm -rf "$tmp"
}
trap cleanup EXIT

size=${SIZE:-1100x760}
display=:$((200 + RANDOM % 300))
mkdir -p "$tmp/x"
Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# Only now, with the display set: the first Wine program of a session ties its desktop
# to the display it finds, and with none every later window fails to be created.
# Windows' fixed-pitch font is Courier New, which Wine lacks: Liberation Mono is made to
# its measure (Wine falls back to the first family, a serif, otherwise).
if fc-list "Liberation Mono" | grep -q .; then
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Courier New' /d 'Liberation Mono' /f >/dev/null 2>&1 || true
fi

platform=windows
[[ "${FONTENGINE:-freetype}" == freetype ]] && platform=windows:fontengine=freetype
(cd "$build" && exec wine ./NuvraNotes.exe -platform "$platform" --data-folder "$(winpath "$data")" "$@") >"$log" 2>&1 &
app_pid=$!
echo "NuvraNotes.exe under Wine on $display, data folder $(winpath "$data")"

if [[ -z "$shot" ]]; then
  wait "$app_pid" || true
  exit 0
fi

# The window, once it shows (a Wine window is an X window of its own).
win=""
for _ in $(seq 300); do
  win=$(xdotool search --onlyvisible --name "Nuvra Notes" 2>/dev/null | head -1 || true)
  [[ -n "$win" ]] && break
  kill -0 "$app_pid" 2>/dev/null || { echo "the app exited:" >&2; cat "$log" >&2; exit 1; }
  sleep 0.2
done
[[ -n "$win" ]] || { echo "no window showed in 60 s" >&2; cat "$log" >&2; exit 1; }
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep "${WAIT:-3}"
if [[ -n "${ACTIONS:-}" ]]; then
  IFS=';' read -ra steps <<<"$ACTIONS"
  for step in "${steps[@]}"; do
    step=$(echo "$step" | sed 's/^ *//; s/ *$//')
    [[ -z "$step" ]] && continue
    # eval: quoted words stay one argument ("type 'two words'").
    if [[ "$step" == sleep* ]]; then sleep "${step#sleep }"; else eval "xdotool $step"; fi
  done
  sleep 1
fi
import -window root "$shot"
echo "saved $shot"
# Closed as the user closes it, so the last words are saved; a MinGW program that showed
# a window may hang after main returns, hence the kill after a while.
xdotool key --window "$win" alt+F4 2>/dev/null || true
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
