#!/usr/bin/env bash
# Renders the splash animation to "assets/videos/Animated Logo.mp4".
# Frames come from scripts/splash-video/splash.cpp (QPainter) and are piped into ffmpeg.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/assets/videos/Animated Logo.mp4"

command -v ffmpeg >/dev/null || bash "$root/scripts/install-deps.sh" ffmpeg
command -v g++ >/dev/null && pkg-config --exists Qt6Gui || bash "$root/scripts/install-deps.sh"

tmp=$(mktemp -d /tmp/nuvra-splash.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# shellcheck disable=SC2046  # pkg-config output must split into flags
g++ -std=c++20 -O2 -fPIC "$root/scripts/splash-video/splash.cpp" -o "$tmp/splash" \
    $(pkg-config --cflags --libs Qt6Gui)

font=$(fc-match -f '%{file}' 'DejaVu Sans:bold' 2>/dev/null || true)
mkdir -p "$(dirname "$out")"
# -an: the app's player may crash on a file with an audio stream.
# The BT.601 matrix with matching tags: Qt's FFmpeg back end converts with BT.601
# whatever the tags say, and players that read the tags agree, so the blue stays #4D96FF.
XDG_RUNTIME_DIR=$tmp "$tmp/splash" "$font" | ffmpeg -hide_banner -loglevel error -y \
    -f rawvideo -pix_fmt rgb24 -video_size 1280x720 -framerate 30 -i - \
    -vf "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p" \
    -c:v libx264 -preset slow -tune animation -crf 14 -pix_fmt yuv420p \
    -colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m -color_range tv \
    -an -map_metadata -1 -fflags +bitexact -flags:v +bitexact -movflags +faststart "$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
