#!/usr/bin/env bash
# Installs what is needed, builds, and starts Nuvra Notes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
exec "${NUVRA_BUILD_DIR:-$root/build}/src/app/NuvraNotes" "$@"
