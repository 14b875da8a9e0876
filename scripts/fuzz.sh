#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz/ and fuzzes each for
# SECONDS (default 60) from its seed corpus in fuzz/corpus/<target>/, or for N executions.
#   scripts/fuzz.sh [SECONDS | -runs=N] [-merge] [TARGET…]
# New inputs go to a throw-away copy; with -merge the ones that add coverage are merged
# into fuzz/corpus/<target>/. Crashing inputs are saved in build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NUVRA_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=60 runs= merge=0 targets=()
for arg in "$@"; do
  case "$arg" in
    -merge) merge=1 ;;
    -runs=*) runs=${arg#-runs=} ;;
    ''|*[!0-9]*) targets+=("$arg") ;;
    *) seconds=$arg ;;
  esac
done
[[ ${#targets[@]} -gt 0 ]] || targets=($(ls "$root/fuzz/corpus"))

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DNUVRA_FUZZ=ON >/dev/null
cmake --build "$build" --parallel 2 --target $(printf 'fuzz_%s ' "${targets[@]}")

work=$(mktemp -d /tmp/nuvra-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"
export QT_QPA_PLATFORM=offscreen
# A smaller quarantine and shorter allocation stacks keep long runs fast: with the defaults
# the resident size passes half the limit below and libFuzzer then purges the allocator
# every second, so most time goes to page faults. Faults are still caught; their reports
# carry 10 frames instead of 30 (run the saved input again for the full story).
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:malloc_context_size=10}
status=0
for t in "${targets[@]}"; do
  corpus=$root/fuzz/corpus/$t
  mkdir -p "$work/$t"
  cp -r "$corpus/." "$work/$t/"
  log=$work/$t.log
  # -rss_limit_mb and -timeout turn runaway memory or time on one input into a finding.
  if [[ -n $runs ]]; then limit=(-runs="$runs"); else limit=(-max_total_time="$seconds"); fi
  start=$SECONDS
  if ! "$build/fuzz/fuzz_$t" "$work/$t" "${limit[@]}" -print_final_stats=1 \
       -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$t-" >"$log" 2>&1; then
    status=1
    echo "fuzz_$t: FOUND A FAULT (see $build/artifacts/, log below)"
    grep -A30 -E '^==[0-9]+==ERROR|runtime error|differs|deadly signal|timeout' "$log" | head -40 || tail -40 "$log"
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "fuzz_$t: ${execs:-?} executions in $((SECONDS - start))s (${rate:-?}/s)"
  if [[ $merge -eq 1 ]]; then
    "$build/fuzz/fuzz_$t" -merge=1 "$corpus" "$work/$t" >/dev/null 2>&1
    echo "fuzz_$t: corpus now $(ls "$corpus" | wc -l) files"
  fi
done
exit $status
