#!/usr/bin/env bash
# Checks that a translator writes exactly what another build's translator
# wrote: every translation a build folder made (the korvane_translate command
# lines of its build files, with their options) and, optionally, the
# full-range program of bench_translator, run again with TRANSLATOR over a
# copy of each output folder, must report "0 files rewritten, 0 removed".
#   same_output.sh BASE_BUILD TRANSLATOR [BENCH_DIR]
# BASE_BUILD is a configured and built folder (Makefile generator) whose
# translations were made by the reference translator; BENCH_DIR a folder
# translator_bench.sh filled (fill.dol and gen/). The copies go to a
# temporary folder, so the reference output is never touched.
set -euo pipefail
base=$(cd "$1" && pwd) translate=$(realpath "$2") bench=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0 n=0
check() {  # name, output folder, options and DOL...
  local name=$1 dir=$2
  shift 2
  if [[ ! -d $dir ]]; then  # a build file of a nested build (a test's) whose output was never made
    echo "skip $name: no output folder $dir"
    return
  fi
  rm -rf "$work/out" && cp -r "$dir" "$work/out"
  local line
  if ! line=$("$translate" "$@" "$work/out" 2>"$work/err" | tail -1); then
    echo "FAIL $name: the translator failed: $(head -3 "$work/err")"
    fail=1
    return
  fi
  n=$((n + 1))
  if [[ $line == *", 0 files rewritten, 0 removed" ]]; then
    echo "same $name"
  else
    echo "DIFF $name: $line"
    diff -r "$dir" "$work/out" | head -20 || true
    fail=1
  fi
}
while read -r cmd; do
  args=${cmd#*korvane_translate }
  read -r -a words <<< "$args"
  out=${words[-1]}
  unset 'words[-1]'
  check "$(basename "$out")" "$out" "${words[@]}"
done < <(grep -rh "korvane_translate --" --include=build.make "$base" | sort -u)
if [[ -n $bench ]]; then
  check "full range" "$bench/gen" --hooks=none --units=184 "$bench/fill.dol"
fi
echo "$n translations checked"
exit $fail
