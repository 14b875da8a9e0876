#!/usr/bin/env bash
# Start-up benchmark: the real app on generated collections against the floor app (an
# empty Material window with a list), started in turn under Xvfb and timed from X events.
#   scripts/bench-startup.sh [--runs N] [--warm-caches] [--same-renderer] [NOTES...]
#                                                   (default: 5 runs; 10000 50000)
# For each NOTES value: app, floor, app, floor... each start with a fresh data folder.
# Every start is a first start by default: fresh cache folders, so Mesa's software
# renderer compiles every shader again. With --warm-caches each program keeps its cache
# folder from the warm-up start on, as on a machine where it has run before.
# The app has Mesa's software renderer skip LLVM's optimisation passes; --same-renderer
# gives the floor that setting too, for the app's cost above an equally set up window.
# Prints map, first frame ("window"), first list band with content ("cards"), settled
# (last frame before 2 s without one) and peak RSS: median [min-max] and app/floor.
# Environment:
#   NUVRA_BUILD_DIR   build folder with benchmarks/ (default: build)
#   NUVRA_APP         app binary (default: $NUVRA_BUILD_DIR/src/app/NuvraNotes)
#   NUVRA_GENERATOR   generate_collection (default: $NUVRA_BUILD_DIR/benchmarks/generate_collection)
#   NUVRA_FLOOR       floor app (default: $NUVRA_BUILD_DIR/benchmarks/floor_app)
#   NUVRA_BENCH_DISPLAY  first X display number to try (default 171)
#   KEEP_DATA=1       keep the work folder (collections, every run's JSON and logs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

runs=5
warm=0
same_renderer=0
notes=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=${2:?--runs needs a number}; shift 2 ;;
    --runs=*) runs=${1#--runs=}; shift ;;
    --warm-caches) warm=1; shift ;;
    --same-renderer) same_renderer=1; shift ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) [[ $1 =~ ^[0-9]+$ ]] || { echo "bench-startup: not a number of notes: $1" >&2; exit 2; }
       notes+=("$1"); shift ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench-startup: --runs needs a positive number" >&2; exit 2; }
[[ ${#notes[@]} -gt 0 ]] || notes=(10000 50000)

build=${NUVRA_BUILD_DIR:-build}
[[ $build = /* ]] || build=$root/$build
app=${NUVRA_APP:-$build/src/app/NuvraNotes}
generator=${NUVRA_GENERATOR:-$build/benchmarks/generate_collection}
floor=${NUVRA_FLOOR:-$build/benchmarks/floor_app}
for f in "$app" "$generator" "$floor"; do
  [[ -x $f ]] && continue
  echo "bench-startup: $f is missing; build it with" >&2
  echo "  cmake --build $build --target generate_collection floor_app nuvra_notes" >&2
  exit 1
done

# The observer runs on the system Python, where apt's python3-xlib lives.
py=/usr/bin/python3
if ! command -v Xvfb >/dev/null || ! "$py" -c 'import Xlib.ext.damage' 2>/dev/null; then
  bash "$root/scripts/install-deps.sh" python3-xlib
fi

work=$(mktemp -d /tmp/nuvra-bench-startup.XXXXXX)
xvfb_pid=
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [[ ${KEEP_DATA:-} == 1 ]]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A display nobody holds: no lock file and no socket.
display=${NUVRA_BENCH_DISPLAY:-171}
while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=:$display QT_QPA_PLATFORM=xcb
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.05; done
"$py" -c 'from Xlib import display; display.Display().close()' 2>/dev/null ||
  { echo "bench-startup: Xvfb did not start on :$display" >&2; cat "$work/xvfb.log" >&2; exit 1; }

collection() {  # NOTES -> path of a preferences file with that many notes
  local out=$work/collection-$1.json
  if [[ ! -f $out ]]; then
    if ! "$generator" "$out" --notes "$1" --seed 1 --seen-intro >"$work/generator-$1.log" 2>&1; then
      echo "bench-startup: generate_collection failed:" >&2
      cat "$work/generator-$1.log" >&2
      exit 1
    fi
    # The tour would cover the home screen.
    "$py" - "$out" <<'EOF'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    prefs = json.load(f)
prefs["coach_marks_complete"] = True
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump(prefs, f, ensure_ascii=False, separators=(",", ":"))
EOF
  fi
  echo "$out"
}

# One start: KIND (app|floor), NOTES, label; appends one JSON line to $work/results.jsonl.
run_once() {
  local kind=$1 count=$2 label=$3 dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  mkdir -p "$dir/home" "$dir/cache" "$dir/config" "$dir/data/Nuvra/Nuvra Notes"
  mkdir -m 700 "$dir/runtime"
  local program=$floor cache=$dir/cache renderer=()
  [[ $kind == floor && $same_renderer == 1 ]] && renderer=(GALLIVM_PERF=nopt)
  if [[ $warm == 1 ]]; then
    cache=$work/cache-$kind
    mkdir -p "$cache"
  fi
  if [[ $kind == app ]]; then
    program=$app
    cp "$(collection "$count")" "$dir/data/Nuvra/Nuvra Notes/preferences.json"
  fi
  local line
  line=$(HOME=$dir/home XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config \
         XDG_CACHE_HOME=$cache XDG_RUNTIME_DIR=$dir/runtime env "${renderer[@]}" \
         "$py" "$root/scripts/startup_observer.py" --log "$work/$label.log" -- "$program") || true
  [[ -n $line ]] || line='{"error": "observer failed"}'
  echo "{\"notes\": $count, \"program\": \"$kind\", \"label\": \"$label\", \"result\": $line}" >>"$work/results.jsonl"
  rm -rf "$dir"
  printf '  %-18s %s\n' "$label" "$line" >&2
}

echo "app:   $app" >&2
echo "floor: $floor" >&2
echo "Xvfb :$display 1280x1024; $runs runs each; $([[ $warm == 1 ]] && echo "warm" || echo "fresh") cache folders$([[ $same_renderer == 1 ]] && echo "; floor with the app's renderer setting"); work folder $work" >&2
for count in "${notes[@]}"; do collection "$count" >/dev/null; done
# One start of each, not counted: the first start also pays for a cold disk cache (and,
# with --warm-caches, fills the shader caches).
run_once app "${notes[0]}" warmup-app
run_once floor "${notes[0]}" warmup-floor
: >"$work/results.jsonl"
for count in "${notes[@]}"; do
  for i in $(seq "$runs"); do
    run_once app "$count" "app-$count-$i"
    run_once floor "$count" "floor-$count-$i"
  done
done

"$py" - "$work/results.jsonl" <<'EOF'
import json, statistics, sys

rows = [json.loads(line) for line in open(sys.argv[1])]
metrics = [("map", "map ms"), ("window", "window ms"), ("cards", "cards ms"),
           ("settled", "settled ms"), ("rss_peak_kb", "peak RSS MB")]

def values(notes, program, key):
    out = []
    for r in rows:
        v = r["result"].get(key)
        if r["notes"] == notes and r["program"] == program and v is not None:
            out.append(v / 1024 if key == "rss_peak_kb" else v)
    return out

def cell(vs):
    if not vs:
        return "-"
    fmt = "%.0f"
    return (fmt + " [" + fmt + "-" + fmt + "]") % (statistics.median(vs), min(vs), max(vs))

print()
print("%-7s %-10s" % ("notes", "program") + "".join("%-21s" % title for _, title in metrics))
for notes in dict.fromkeys(r["notes"] for r in rows):
    for program in ("app", "floor"):
        print("%-7s %-10s" % (notes, program) + "".join("%-21s" % cell(values(notes, program, k)) for k, _ in metrics))
    ratios = []
    for k, _ in metrics:
        a, f = values(notes, "app", k), values(notes, "floor", k)
        ratios.append("%.1fx" % (statistics.median(a) / statistics.median(f)) if a and f and statistics.median(f) else "-")
    print("%-7s %-10s" % (notes, "app/floor") + "".join("%-21s" % r for r in ratios))

notes_out = []
for r in rows:
    res = r["result"]
    if res.get("error"):
        notes_out.append("%s: %s" % (r["label"], res["error"]))
    elif res.get("cards") is not None and res.get("cards_final") not in (None, res["cards"]):
        notes_out.append("%s: the list band changed again after the first cards, last at %s ms"
                         % (r["label"], res["cards_final"]))
if notes_out:
    print()
    print("\n".join(notes_out))
EOF
