#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite:
#   1. the release build with every test (GUI tests on Qt's offscreen platform);
#   2. the core libraries again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the core libraries under ThreadSanitizer;
#   4. each libFuzzer target for a short run from its corpus.
# Stages 2-4 can be skipped with LUMORA_QUICK=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/setup.sh"

export QT_QPA_PLATFORM=offscreen

echo "== release build and tests"
"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" --timeout 600

[ "${LUMORA_QUICK:-0}" = 1 ] && exit 0

echo "== address and undefined-behaviour sanitizers"
"$root/scripts/build.sh" "$root/build-asan" -DLUMORA_SANITIZE=ON -DLUMORA_GUI=OFF -DLUMORA_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" --timeout 900

echo "== thread sanitizer"
# This kernel's address-space randomisation is too wide for TSan's shadow memory.
if [ "$(id -u)" -eq 0 ]; then sysctl -q -w vm.mmap_rnd_bits=28 || true; fi
"$root/scripts/build.sh" "$root/build-tsan" -DLUMORA_TSAN=ON -DLUMORA_GUI=OFF -DLUMORA_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" --timeout 900 -LE no-tsan

if [ -x "$root/scripts/fuzz.sh" ]; then
  echo "== fuzzers"
  "$root/scripts/fuzz.sh" "${LUMORA_FUZZ_SECONDS:-60}"
fi
