#!/usr/bin/env bash
# Sets up, builds and runs Lumora. Without a webcam the built-in test camera is used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# Only what the program needs; scripts/test.sh builds the tests and benchmarks.
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
ninja -C "$root/build" lumora_program
exec "$root/build/bin/Lumora" "$@"
