#!/usr/bin/env bash
# Configures and builds into the given folder (default: build) and runs every
# test (the sdl tests choose SDL's dummy or offscreen drivers themselves), the
# gl label on the display there is or, without one, under xvfb-run. A gl test
# that finds no display fails; the label is never skipped. KORVANE_JOBS sets
# the number of parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
jobs=${KORVANE_JOBS:-$(nproc)}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$dir" -j"$jobs"
cd "$dir"
args=(--output-on-failure -j"$jobs" --timeout 600)
ctest "${args[@]}" -LE '^gl$'
if [ "$(ctest -N -L '^gl$' | sed -n 's/^Total Tests: //p')" -gt 0 ]; then
  if [ -n "${DISPLAY:-}" ]; then
    ctest "${args[@]}" -L '^gl$'
  else
    command -v xvfb-run > /dev/null || { echo "gl tests need a display or xvfb-run" >&2; exit 1; }
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest "${args[@]}" -L '^gl$'
  fi
fi
