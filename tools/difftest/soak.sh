#!/usr/bin/env bash
# Long differential soak against qemu-ppc: many batches of generated programs,
# each batch with its own seeds, translated and compiled in its own build.
#   tools/difftest/soak.sh [BATCHES] [PROGRAMS_PER_BATCH] [CLASSES] [FIRST_SEED]
# Defaults: 10 batches of 1000 programs (10,000 programs), the classes CI uses,
# first seed 100000. KORVANE_JOBS (default: every core) bounds the parallel
# build and assembly jobs. Builds in build-difftest-soak/; prints every mismatch
# (program, instruction sequence, first differing register) and exits non-zero
# when any program disagrees.
set -euo pipefail
cd "$(dirname "$0")/../.."
batches=${1:-10}
count=${2:-1000}
classes=${3:-}
seed=${4:-100000}
dir=build-difftest-soak
jobs=${KORVANE_JOBS:-$(nproc)}
export KORVANE_JOBS=$jobs
failed=0
for ((b = 0; b < batches; ++b)); do
  s=$((seed + b * count))
  args=(-DKORVANE_DIFF_SEED="$s" -DKORVANE_DIFF_COUNT="$count")
  [ -n "$classes" ] && args+=(-DKORVANE_DIFF_CLASSES="$classes")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" > /dev/null
  cmake --build "$dir" -j"$jobs" --target diff_test > "$dir/soak-build.log" 2>&1 ||
    { echo "batch $b: build failed, see $dir/soak-build.log"; exit 2; }
  echo "batch $b: seeds $s..$((s + count - 1))"
  if ! "$dir/tests/diff/diff_test" --gtest_brief=1 > "$dir/soak-batch-$b.log" 2>&1; then
    failed=1
    grep -E "FAILED|first difference|unhandled|slice failed|did not reach" "$dir/soak-batch-$b.log" | head -40
    echo "batch $b: failures, full report in $dir/soak-batch-$b.log"
  fi
done
[ "$failed" = 0 ] && echo "soak: all $((batches * count)) programs agree with qemu-ppc"
exit "$failed"
