#!/usr/bin/env bash
# Runs the Windows build's tests (scripts/windows/build.sh) under Wine on Xvfb, in a fresh
# Wine prefix that is thrown away afterwards. Extra arguments go to ctest (-R, -j ...).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${NUVRA_WIN_BUILD_DIR:-$root/build-win}
bash "$root/scripts/install-deps.sh" wine fonts-liberation
if [[ ! -f "$build/CTestTestfile.cmake" ]]; then
  echo "No Windows build in $build: run scripts/windows/build.sh first." >&2
  exit 1
fi

# Every test program runs; the cases that cannot run on Windows skip themselves with
# their reason, listed at the end. Programs left out under Wine, each with the reason:
declare -A skipped=(
)
exclude=$(IFS='|'; echo "${!skipped[*]}")
for name in "${!skipped[@]}"; do echo "left out under Wine: $name: ${skipped[$name]}"; done

sandbox=$(mktemp -d /tmp/nuvra-wine.XXXXXX)
export WINEPREFIX=$sandbox/prefix WINEDEBUG=-all
cleanup() { wineserver -k 2>/dev/null || true; rm -rf "$sandbox"; }
trap cleanup EXIT
export QT_QUICK_CONTROLS_STYLE=Material NUVRA_WINE_SKIPS=$sandbox/skipped.txt

jobs=${NUVRA_WINE_JOBS:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}
start=$SECONDS
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  wineboot -i >/dev/null 2>&1 && wineserver -w
  # Windows fixed-pitch font is Courier New, which Wine lacks.
  wine reg add "HKCU\\Software\\Wine\\Fonts\\Replacements" /v "Courier New" /d "Liberation Mono" /f >/dev/null 2>&1
  ctest --test-dir "$0" --output-on-failure --timeout 600 -j "$1" ${2:+-E "^($2)\$"} "${@:3}"' \
  "$build" "$jobs" "$exclude" "$@" || status=1
if [[ -s "$NUVRA_WINE_SKIPS" ]]; then
  echo "Cases skipped under Wine, each with its reason:"
  sed 's/^SKIP *: */  /' "$NUVRA_WINE_SKIPS" | sort
fi
echo "Windows tests under Wine: $(( SECONDS - start )) s, $([[ $status -eq 0 ]] && echo passed || echo FAILED)"
exit $status
