#!/usr/bin/env bash
# Sets up, builds and runs Lumora. Without a webcam the built-in test camera is used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/build/bin/Lumora" "$@"
