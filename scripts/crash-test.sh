#!/usr/bin/env bash
# Crash safety of saving: starts crash_writer on one preferences file, kills it with
# SIGKILL a random 20-400 ms after its start-up (so kills land in the middle of writes and
# renames), and runs crash_check on what it left, KILLS times (default 50). Stops at
# the first failure and keeps the folder. Headless; builds the two programs if needed.
#   scripts/crash-test.sh [KILLS]      build dir: NUVRA_BUILD_DIR (default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kills=${1:-50}
build=${NUVRA_BUILD_DIR:-$root/build}

if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target crash_writer crash_check --parallel "${NUVRA_BUILD_JOBS:-$(nproc)}" >/dev/null
writer=$build/tests/crash/crash_writer
check=$build/tests/crash/crash_check

work=$(mktemp -d "${TMPDIR:-/tmp}/nuvra-crash.XXXXXX")
keep=0
trap '[[ $keep == 1 ]] || rm -rf "$work"' EXIT
# Qt may write caches under HOME and XDG folders: keep them in the throw-away folder.
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CACHE_HOME=$work/cache \
       XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/share
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$work/data"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
prefs=$work/data/preferences.json
acks=$work/acks.log
: >"$acks"

torn=0 lost=0 aside=0 midstream=0
started=$SECONDS
failed() {
    keep=1
    echo "FAILED at kill $1 of $kills:" >&2
    echo "$2" | sed 's/^/  /' >&2
    echo "  writer output: $work/writer.log; folder kept: $work" >&2
    echo "$((i - 1)) kills survived, $torn torn files, $lost lost acknowledged saves, $aside moved aside"
    exit 1
}

for ((i = 1; i <= kills; i++)); do
    before=$(wc -l <"$acks")
    echo "--- run $i" >>"$work/writer.log"
    "$writer" "$prefs" "$acks" --seed "$((RANDOM * 32768 + RANDOM))" >"$work/ready" 2>>"$work/writer.log" &
    pid=$!
    # The random delay counts from the end of start-up (at most 10 s).
    for ((t = 0; t < 1000; t++)); do
        [[ -s $work/ready ]] || ! kill -0 "$pid" 2>/dev/null && break
        sleep 0.01
    done
    sleep "$(printf '0.%03d' $((20 + RANDOM % 381)))"
    if ! kill -9 "$pid" 2>/dev/null; then
        rc=0; wait "$pid" || rc=$?
        failed "$i" "the writer stopped on its own (status $rc) before the kill: $(tail -n 3 "$work/writer.log")"
    fi
    wait "$pid" 2>/dev/null || true
    (($(wc -l <"$acks") > before)) && midstream=$((midstream + 1))

    rc=0; out=$("$check" "$prefs" "$acks" 2>&1) || rc=$?
    case $rc in
        0) ;;
        3) torn=$((torn + 1)); failed "$i" "$out" ;;
        4) aside=$((aside + 1)); failed "$i" "$out" ;;
        5) lost=$((lost + 1)); failed "$i" "$out" ;;
        *) failed "$i" "$out (status $rc)" ;;
    esac
done

# The checker must be able to fail: a cut copy of the file and an acknowledgement
# ahead of what is stored must both be caught.
mkdir "$work/self"
if [[ -f $prefs ]]; then
    head -c "$(($(stat -c %s "$prefs") / 2))" "$prefs" >"$work/self/preferences.json"
    rc=0; "$check" "$work/self/preferences.json" "$acks" >/dev/null 2>&1 || rc=$?
    ((rc == 3)) || failed "$kills" "crash_check did not report a cut file as torn (status $rc)"
fi
if [[ -s $acks ]]; then
    read -r id rev hash < <(tail -n 1 "$acks")
    { cat "$acks"; echo "$id $((rev + 1)) $hash"; } >"$work/self/acks.log"
    rc=0; "$check" "$prefs" "$work/self/acks.log" >/dev/null 2>&1 || rc=$?
    ((rc == 5)) || failed "$kills" "crash_check did not report an acknowledged revision missing from the file (status $rc)"
fi

leftovers=$(find "$work/data" -type f ! -name preferences.json | wc -l)
echo "last check: $out"
echo "$(wc -l <"$acks") acknowledged saves; $midstream of $kills runs had saved before the kill; $leftovers leftover temporary files; $((SECONDS - started)) s"
echo "$kills kills, $torn torn files, $lost lost acknowledged saves, $aside moved aside"
