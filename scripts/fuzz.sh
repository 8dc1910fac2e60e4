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
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_gif_decoder fuzz_still_bitmap)
build=$root/build-fuzz

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_FUZZ=ON -DLUMORA_GUI=OFF -DLUMORA_BENCH=OFF >/dev/null
ninja -C "$build" "${targets[@]}"

mkdir -p "$build/crashes"
status=0
for target in "${targets[@]}"; do
  case $target in
    fuzz_gif_decoder) seeds=$root/tests/fuzz/corpus/gif ;;
    fuzz_still_bitmap) seeds=$root/tests/fuzz/corpus/bmp ;;
    *) echo "unknown target $target" >&2; exit 2 ;;
  esac
  work=$build/corpus/$target
  mkdir -p "$work"
  echo "== $target for ${seconds}s"
  if ! "$build/bin/$target" "$work" "$seeds" -max_total_time="$seconds" -max_len=65536 \
      -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/crashes/$target-"; then
    status=1
  fi
done
exit $status
