#!/usr/bin/env bash
# Packs the Windows cross build (build-win/, or NUVRA_WIN_BUILD_DIR; scripts/windows/build.sh
# makes it when missing) into a per-user setup program (NSIS) and a zip of the same files,
# into <build>/packages/.
#   scripts/windows/package.sh [--test]
# --test then installs the setup silently into a new Wine prefix, starts the installed app
# the way its Start-menu shortcut does on an Xvfb display, fails on a QML module, plugin or
# DLL it cannot load, saves a screenshot, uninstalls silently and checks that nothing of it
# is left (folder, shortcut, uninstall entry).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${NUVRA_WIN_BUILD_DIR:-$root/build-win}
out=$build/packages
test_run=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --test) test_run=1 ;;
    *) echo "usage: scripts/windows/package.sh [--test]" >&2; exit 2 ;;
  esac
  shift
done

extra=(nsis file unzip)
[[ $test_run -eq 0 ]] || extra+=(wine wine64 xvfb xauth xdotool x11-utils imagemagick)
bash "$root/scripts/install-deps.sh" "${extra[@]}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  NUVRA_WIN_BUILD_DIR=$build bash "$root/scripts/windows/build.sh"
else
  cmake "$build" >/dev/null # picks up changed packaging files
  cmake --build "$build" --parallel "$(nproc)" --target nuvra_notes
fi

rm -f "$out"/NuvraNotes-*-win64.exe "$out"/NuvraNotes-*-win64.zip
for generator in NSIS ZIP; do
  if ! (cd "$build" && cpack -G "$generator" -B "$out" >"$out.$generator.log" 2>&1); then
    tail -30 "$out.$generator.log"; exit 1
  fi
done
setup=$(ls -t "$out"/NuvraNotes-*-win64.exe | head -1)
zip=$(ls -t "$out"/NuvraNotes-*-win64.zip | head -1)
# A 32-bit stub would install a 64-bit app under the 32-bit registry and folder views.
if ! file "$setup" | grep -q 'PE32+ executable'; then
  echo "not a 64-bit setup program: $(file "$setup")" >&2; exit 1
fi
echo "setup: $setup ($(stat -c %s "$setup") bytes)"
echo "zip:   $zip ($(stat -c %s "$zip") bytes, $(unzip -Z1 "$zip" | grep -vc '/$') files)"
[[ $test_run -eq 1 ]] || exit 0

# --- Install, start, uninstall under Wine ----------------------------------------------------
tmp=$(mktemp -d /tmp/nuvra-wintest.XXXXXX)
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH QT_PLUGIN_PATH QML2_IMPORT_PATH QML_IMPORT_PATH QT_QPA_PLATFORM
n=150
while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
display=:$n
cleanup() {
  [[ -n ${app_pid:-} ]] && kill "$app_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null || true
  if [[ ${KEEP:-0} == 1 ]]; then echo "kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
wineboot -i >/dev/null 2>&1
wineserver -w

users=$WINEPREFIX/drive_c/users/$(id -un)
install_dir="$users/AppData/Local/Programs/Nuvra Notes"
shortcut="$users/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Nuvra Notes.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Nuvra Notes'
wine "Z:${setup//\//\\}" /S >/dev/null 2>&1
wineserver -w
[[ -f "$install_dir/bin/NuvraNotes.exe" ]] || { echo "the setup installed no $install_dir/bin/NuvraNotes.exe" >&2; exit 1; }
[[ -f "$shortcut" ]] || { echo "the setup made no Start-menu shortcut $shortcut" >&2; exit 1; }
echo "installed: $(find "$install_dir" -type f | wc -l) files, $(du -sm "$install_dir" | cut -f1) MiB"
# The shortcut names the program and carries the app's AppUserModelID (UTF-16 strings).
lnk_text=$(strings -el "$shortcut")
grep -q 'NuvraNotes\.exe' <<<"$lnk_text" || { echo "the shortcut does not name NuvraNotes.exe" >&2; exit 1; }
if grep -q 'Nuvra\.NuvraNotes' <<<"$lnk_text"; then
  echo "shortcut: $shortcut, AppUserModelID Nuvra.NuvraNotes"
else
  # Wine's shell link takes the property and drops it (its IPropertyStore is a stub).
  echo "shortcut: $shortcut (no AppUserModelID in it: Wine's shell links do not store one)"
fi
reg=$(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r')
grep -q 'DisplayIcon.*\\bin\\NuvraNotes\.exe' <<<"$reg" || { echo "no DisplayIcon naming the program:"; echo "$reg"; exit 1; } >&2
grep -q 'UninstallString' <<<"$reg" || { echo "no UninstallString under $uninstall_key" >&2; exit 1; }
[[ ! -e "$users/Desktop/Nuvra Notes.lnk" ]] || { echo "the setup put a shortcut on the desktop" >&2; exit 1; }

# Started as the shortcut starts it, with no search path pointing at the build's Qt: the
# installed folder must hold everything. Wine's loaddll channel names every DLL and plugin
# loaded, with its path.
# The app's main window id once it shows (up to a minute), or nothing if the app ends first.
wait_for_window() {
  local window
  for _ in $(seq 120); do
    window=$(xdotool search --onlyvisible --name '^Nuvra Notes$' 2>/dev/null | head -1) || true
    [[ -n $window ]] && { echo "$window"; return; }
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.5
  done
}

data=$tmp/data
mkdir -p "$data"
(cd "$install_dir/bin" && QSG_RHI_BACKEND=opengl WINEDEBUG=-all,+loaddll \
  exec wine NuvraNotes.exe --data-folder "Z:${data//\//\\}") >"$tmp/wine.log" 2>&1 &
app_pid=$!
window=$(wait_for_window "$app_pid")
sleep 8 # the splash, then the welcome screen
first_shot=$out/installed-app-wine-welcome.png
import -window root "$first_shot"
# On to the settings screen, which loads the modules the first screen does not (Dialogs):
# Get Started, skip the tour, Ctrl+comma.
if [[ -n $window ]]; then
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  for keys in Return Escape ctrl+comma; do xdotool key --window "$window" "$keys"; sleep 3; done
fi
shot=${NUVRA_PACKAGE_SHOT:-$out/installed-app-wine.png}
import -window root "$shot"
log=$data/nuvra.log
cp "$log" "${shot%.png}.log" 2>/dev/null || true
if [[ -z $window ]]; then
  echo "the installed app showed no window; its log:"; cat "$log" "$tmp/wine.log" 2>/dev/null | tail -40; exit 1
fi
if grep -E 'is not installed|Cannot load library|could not load the Qt platform plugin|Could not find the Qt platform plugin|failed to load|qrc:.*(error|Error)' "$log" "$tmp/wine.log"; then
  echo "the installed app is missing something at run time"; exit 1
fi
loaded=$(grep -o 'Loaded L"[^"]*"' "$tmp/wine.log" | sed 's/^Loaded L"//; s/"$//' | sort -u)
if grep -viE '^c:\\\\windows\\\\' <<<"$loaded" | grep -vF "$(sed 's#/#\\\\#g' <<<"C:${install_dir#"$WINEPREFIX/drive_c"}")" | grep .; then
  echo "the installed app loaded those from outside its folder and Windows'"; exit 1
fi
echo "loaded: $(grep -c . <<<"$loaded") DLLs and plugins, $(grep -ciF 'Nuvra Notes' <<<"$loaded") of them from its folder"
echo "installed app: window $window shown, screenshots $first_shot and $shot"
kill "$app_pid" 2>/dev/null || true
wineserver -k 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=

# The uninstaller copies itself to the temporary folder and returns; wineserver -w waits.
wine "Z:${install_dir//\//\\}\\Uninstall.exe" /S >/dev/null 2>&1
wineserver -w
left=0
if [[ -e "$install_dir" ]]; then echo "left in $install_dir:"; find "$install_dir"; left=1; fi
if [[ -e "$shortcut" ]]; then echo "left: $shortcut"; left=1; fi
if wine reg query "$uninstall_key" >/dev/null 2>&1; then echo "left: $uninstall_key"; left=1; fi
# The app ran with a data folder of its own, so nothing else is in the vendor's key.
if wine reg query 'HKCU\Software\Nuvra' >/dev/null 2>&1; then echo 'left: HKCU\Software\Nuvra'; left=1; fi
[[ $left -eq 0 ]] || exit 1
echo "uninstalled: no folder, shortcut or uninstall entry left"

# The zip's folder runs in place too.
unzip -q "$zip" -d "$tmp/zip"
zip_bin=$(dirname "$(find "$tmp/zip" -name NuvraNotes.exe | head -1)")
mkdir -p "$tmp/zip-data"
(cd "$zip_bin" && QSG_RHI_BACKEND=opengl exec wine NuvraNotes.exe --data-folder "Z:${tmp//\//\\}\\zip-data") >"$tmp/zip.log" 2>&1 &
app_pid=$!
window=$(wait_for_window "$app_pid")
[[ -n $window ]] || { echo "the app from the zip showed no window:"; cat "$tmp/zip-data/nuvra.log" "$tmp/zip.log" 2>/dev/null | tail -20; exit 1; }
if grep -E 'is not installed|Cannot load library|platform plugin' "$tmp/zip-data/nuvra.log" 2>/dev/null; then
  echo "the app from the zip is missing something at run time"; exit 1
fi
echo "zip: the app runs from the unpacked folder (window $window)"
