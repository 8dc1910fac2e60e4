#!/usr/bin/env bash
# Sets up, builds and runs Lumora. Without a webcam the built-in test camera is used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
if [ -x "$root/build/bin/Lumora" ]; then
  exec "$root/build/bin/Lumora" "$@"
fi
exec "$root/build/bin/lumora-demo" "$@"
