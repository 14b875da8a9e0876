#!/usr/bin/env bash
# Runs one Windows test program under Wine and prints its QTest log: the Windows build's
# CMAKE_CROSSCOMPILING_EMULATOR, so ctest in build-win runs every test through it.
# Environment: WINEPREFIX (scripts/windows/test.sh makes a fresh one), NUVRA_QT_MINGW,
# NUVRA_WINE_SKIPS (a file the skipped cases are added to).
#
# A console program under Wine writes nothing to a Unix pipe, so the log goes to a file
# (QTest's -o) and is printed from there. MinGW's runtime can hang a program in exit()
# after its last test (libstdc++'s DLL unload in winpthreads): once the log says the run
# finished, the program gets NUVRA_WINE_EXIT_GRACE seconds to end, then it is killed and
# the log's own totals decide the result, with a line saying so.
set -uo pipefail
exe=$1; shift
qt=${NUVRA_QT_MINGW:-/opt/qt6-mingw}
gcc_dll=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
winpath() { printf 'Z:%s' "${1//\//\\}"; }
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPATH="$(winpath "$qt/bin");$(winpath "$gcc_dll");$(winpath /usr/x86_64-w64-mingw32/lib)"
# Wine's HLSL compiler rejects Qt's Direct3D 11 shaders: draw through OpenGL there.
export QSG_RHI_BACKEND=${QSG_RHI_BACKEND:-opengl}

log=$(mktemp /tmp/nuvra-wine-test.XXXXXX.txt)
# Cases a test skipped, with its reason, for test.sh's summary (NUVRA_WINE_SKIPS: a file).
note_skips() { [[ -z "${NUVRA_WINE_SKIPS:-}" ]] || grep '^SKIP' "$log" >>"$NUVRA_WINE_SKIPS" || true; }
trap 'note_skips; rm -f "$log"' EXIT
wine "$exe" "$@" -o "$(winpath "$log"),txt" </dev/null >/dev/null 2>&1 &
pid=$!
finished_at=""
while kill -0 "$pid" 2>/dev/null; do
  if [[ -z "$finished_at" ]] && grep -q '^\*\*\*\*\*\*\*\*\* Finished testing of' "$log" 2>/dev/null; then
    finished_at=$SECONDS
  fi
  if [[ -n "$finished_at" ]] && (( SECONDS - finished_at >= ${NUVRA_WINE_EXIT_GRACE:-15} )); then
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    cat "$log"
    echo "wine-test: $(basename "$exe") did not end ${NUVRA_WINE_EXIT_GRACE:-15} s after its last test: killed"
    totals=$(grep '^Totals:' "$log")
    [[ "$totals" =~ ([0-9]+)\ failed ]] && exit "$(( BASH_REMATCH[1] > 0 ? 1 : 0 ))"
    exit 1
  fi
  sleep 0.5
done
wait "$pid"
rc=$?
cat "$log"
exit $rc
