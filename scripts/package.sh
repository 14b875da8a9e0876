#!/usr/bin/env bash
# Builds the Debian package (Release, into build-package/) and checks its desktop file and
# AppStream data.
#   scripts/package.sh [--test] [--build-dir DIR]
# --build-dir packs an already configured build folder as it is (CI packs its test build).
# --test then installs the package into a clean Debian 12 root made with debootstrap
# (only the package and what apt pulls in for it, no recommends), starts the installed app
# there on an Xvfb display until its window shows, and saves a screenshot.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-package configure=1 test_root=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --test) test_root=1 ;;
    --build-dir) build=$(cd "$2" && pwd); configure=0; shift ;;
    *) echo "usage: scripts/package.sh [--test] [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done
out=$build/packages
if [[ $test_root -eq 1 && $(id -u) -ne 0 ]]; then
  echo "--test makes a chroot: run it as root" >&2; exit 2
fi

extra=(dpkg-dev desktop-file-utils appstream)
[[ $test_root -eq 0 ]] || extra+=(debootstrap xdotool x11-utils imagemagick)
bash "$root/scripts/install-deps.sh" "${extra[@]}"
if [[ $configure -eq 1 ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DNUVRA_BUILD_TESTS=OFF -DNUVRA_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)" --target nuvra_notes
rm -f "$out"/nuvra-notes_*.deb
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls -t "$out"/nuvra-notes_*.deb | head -1)

# The metadata as installed.
meta=$(mktemp -d /tmp/nuvra-meta.XXXXXX)
trap 'rm -rf "$meta"' EXIT
dpkg-deb -x "$deb" "$meta"
desktop-file-validate "$meta"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$meta"/usr/share/metainfo/*.metainfo.xml >/dev/null
echo "package: $deb ($(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB)"
[[ $test_root -eq 1 ]] || exit 0

# A clean Debian 12 root, made once and kept as a tarball (the first run takes minutes).
cache=${NUVRA_DEBOOTSTRAP_CACHE:-/var/tmp/nuvra-bookworm-minbase.tar.gz}
chroot_dir=$(mktemp -d /var/tmp/nuvra-root.XXXXXX)
n=150
while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
display=:$n
cleanup() {
  [[ -n ${app_pid:-} ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null || true
  sleep 1
  umount -l "$chroot_dir/tmp/.X11-unix" "$chroot_dir/proc" "$chroot_dir/dev" 2>/dev/null || true
  rm -rf "$chroot_dir" "$meta"
}
trap cleanup EXIT
if [[ ! -s $cache ]]; then
  debootstrap --variant=minbase --make-tarball="$cache.tmp" bookworm "$chroot_dir.dl" http://deb.debian.org/debian >/dev/null
  mv "$cache.tmp" "$cache"
  rm -rf "$chroot_dir.dl"
fi
debootstrap --variant=minbase --unpack-tarball="$cache" bookworm "$chroot_dir" http://deb.debian.org/debian >/dev/null
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
mount --bind /proc "$chroot_dir/proc"
mount --bind /dev "$chroot_dir/dev"
cp "$deb" "$chroot_dir/tmp/"
chroot "$chroot_dir" apt-get update -q >/dev/null
before=$(chroot "$chroot_dir" du -sk --exclude=/proc --exclude=/dev / | cut -f1)
chroot "$chroot_dir" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "/tmp/$(basename "$deb")" >"$chroot_dir/tmp/apt.log" 2>&1 || { tail -30 "$chroot_dir/tmp/apt.log"; exit 1; }
after=$(chroot "$chroot_dir" du -sk --exclude=/proc --exclude=/dev / | cut -f1)
echo "clean root: $(grep -c '^Setting up' "$chroot_dir/tmp/apt.log") packages set up, $(( (after - before) / 1024 )) MiB added"
chroot "$chroot_dir" NuvraNotes --version

# The display lives outside; the app inside sees only its socket.
Xvfb "$display" -screen 0 1100x760x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
mkdir -p "$chroot_dir/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$chroot_dir/tmp/.X11-unix"
chroot "$chroot_dir" env -i DISPLAY="$display" HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/runtime \
  PATH=/usr/bin:/bin sh -c 'mkdir -p /tmp/home && mkdir -m 700 -p /tmp/runtime && exec NuvraNotes' \
  >"$chroot_dir/tmp/app.log" 2>&1 &
app_pid=$!
window=
for _ in $(seq 60); do
  window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Nuvra Notes$' 2>/dev/null | head -1) || true
  [[ -n $window ]] && break
  sleep 0.5
done
sleep 4 # the splash's first frames
shot=${NUVRA_PACKAGE_SHOT:-$out/installed-app.png}
DISPLAY=$display /usr/bin/import -window root "$shot"
if [[ -z $window ]] || ! kill -0 "$app_pid" 2>/dev/null; then
  echo "the installed app showed no window; its output:"; cat "$chroot_dir/tmp/app.log"; exit 1
fi
cp "$chroot_dir/tmp/app.log" "${shot%.png}.log"
# A QML module, plugin or library the package forgot shows up only here.
if grep -E 'is not installed|Cannot load library|could not load the Qt platform plugin|qrc:.*(error|Error)' "$chroot_dir/tmp/app.log"; then
  echo "the installed app is missing something at run time"; exit 1
fi
wm_class=$(DISPLAY=$display xprop -id "$window" WM_CLASS)
echo "installed app: window $window shown ($wm_class), screenshot $shot"
