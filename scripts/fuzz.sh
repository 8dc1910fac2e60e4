#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for N
# seconds (default 60) from the committed seed corpus. New inputs go to a
# scratch corpus in build-fuzz; crashes are written to build-fuzz/crashes.
#
#   scripts/fuzz.sh [seconds] [target...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_gif_decoder fuzz_still_bitmap fuzz_flash_player)
build=$root/build-fuzz

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_FUZZ=ON -DLUMORA_GUI=OFF -DLUMORA_BENCH=OFF >/dev/null
ninja -C "$build" "${targets[@]}"

mkdir -p "$build/crashes"
# The targets run side by side, as many at a time as there are cores, each
# for the full time; each one's output is shown when it ends.
run_target() {
  local target=$1 seeds
  case $target in
    fuzz_gif_decoder) seeds=$root/tests/fuzz/corpus/gif ;;
    fuzz_still_bitmap) seeds=$root/tests/fuzz/corpus/bmp ;;
    fuzz_flash_player) seeds=$root/tests/fuzz/corpus/swf ;;
    *) echo "unknown target $target" >&2; return 2 ;;
  esac
  local work=$build/corpus/$target
  mkdir -p "$work"
  "$build/bin/$target" "$work" "$seeds" -max_total_time="$seconds" -max_len=65536 \
    -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$target-" >"$build/$target.log" 2>&1
}
report() {
  echo "== $1 for ${seconds}s: $2"
  cat "$build/$1.log"
}

status=0
pids=()
names=()
slots=$(nproc)
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=($!)
  names+=("$target")
  if [ ${#pids[@]} -ge "$slots" ]; then
    if wait "${pids[0]}"; then report "${names[0]}" passed; else report "${names[0]}" FAILED; status=1; fi
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then report "${names[$i]}" passed; else report "${names[$i]}" FAILED; status=1; fi
done
exit $status
