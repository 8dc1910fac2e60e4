#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite:
#   1. the release build with every test (GUI tests on Qt's offscreen platform);
#   2. the core libraries again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the core libraries under ThreadSanitizer;
#   4. each libFuzzer target for a short run from its corpus.
# Stages 2-4 can be skipped with LUMORA_QUICK=1. Each stage's time is printed
# at the end, also when a stage fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

stage_names=()
stage_seconds=()
stage_started=0
stage_name=""
finish_stage() {
  if [ -n "$stage_name" ]; then
    stage_names+=("$stage_name")
    stage_seconds+=($((SECONDS - stage_started)))
    stage_name=""
  fi
}
stage() {
  finish_stage
  stage_name=$1
  stage_started=$SECONDS
  echo "== $1"
}
report_stages() {
  local status=$?
  finish_stage
  echo "== stage times"
  for i in "${!stage_names[@]}"; do
    printf '%-44s %3d min %02d s\n' "${stage_names[$i]}" $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60))
  done
  printf '%-44s %3d min %02d s\n' "total" $((SECONDS / 60)) $((SECONDS % 60))
  exit $status
}
trap report_stages EXIT

# ctest starts the tests that took longest last time first, so that no long
# test is left running alone at the end. A fresh build has no such record:
# it takes the previous stage's, which names the same tests.
carry_test_costs() {
  local from=$1/Testing/Temporary/CTestCostData.txt to=$2/Testing/Temporary
  if [ -f "$from" ] && [ ! -f "$to/CTestCostData.txt" ]; then
    mkdir -p "$to"
    cp "$from" "$to/"
  fi
}

stage "set-up"
"$root/scripts/setup.sh"

export QT_QPA_PLATFORM=offscreen

stage "release build and tests"
# The optimised build the program ships as; debug information, a third of
# its compile time, is left to the checking builds.
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" --timeout 600

[ "${LUMORA_QUICK:-0}" = 1 ] && exit 0

stage "address and undefined-behaviour sanitizers"
"$root/scripts/build.sh" "$root/build-asan" -DLUMORA_SANITIZE=ON -DLUMORA_GUI=OFF -DLUMORA_BENCH=OFF
carry_test_costs "$root/build" "$root/build-asan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" --timeout 900

stage "thread sanitizer"
# This kernel's address-space randomisation is too wide for TSan's shadow memory.
if [ "$(id -u)" -eq 0 ]; then sysctl -q -w vm.mmap_rnd_bits=28 || true; fi
"$root/scripts/build.sh" "$root/build-tsan" -DLUMORA_TSAN=ON -DLUMORA_GUI=OFF -DLUMORA_BENCH=OFF
carry_test_costs "$root/build-asan" "$root/build-tsan"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" --timeout 900 -LE no-tsan

if [ -x "$root/scripts/fuzz.sh" ]; then
  stage "fuzzers"
  "$root/scripts/fuzz.sh" "${LUMORA_FUZZ_SECONDS:-60}"
fi
