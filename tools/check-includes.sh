#!/usr/bin/env bash
# Checks the include direction of the folders whose layout says which way
# their dependencies point:
#  - no include circle among the modules of gx/ and devices/ (a module is
#    x.h with x.cpp; an include of x.h from x.cpp is no edge);
#  - a gx/ stage folder includes only itself and earlier stages, in the order
#    front, vertex, texture, render, copy, pipeline, and never gx/gx.h (the
#    owner above them);
#  - a stage folder of the translator (tools/translate/) includes only itself
#    and earlier stages, in the order isa, ir, image, analysis, backend,
#    output;
#  - shared/ and platform/, the lowest layers, include only each other.
# Usage: check-includes.sh [source folder]. Prints every fault; exit 1 if any.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

stages=(front vertex texture render copy pipeline)
stage_rank() {
  local i
  for i in "${!stages[@]}"; do [ "${stages[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}

faults=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT

while IFS= read -r f; do
  m=${f%.*}
  while IFS= read -r inc; do
    t=${inc%.h}
    [ "$t" = "$m" ] && continue
    echo "$m $t" >> "$edges"
    case "$f" in gx/*/*)
      from=$(echo "$f" | cut -d/ -f2)
      if [ "$inc" = "gx/gx.h" ]; then
        echo "$f includes gx/gx.h, the owner above the stages"
        faults=$((faults + 1))
      fi
      case "$inc" in gx/*/*)
        to=$(echo "$inc" | cut -d/ -f2)
        if [ "$(stage_rank "$to")" -gt "$(stage_rank "$from")" ]; then
          echo "$f (stage $from) includes $inc of the later stage $to"
          faults=$((faults + 1))
        fi
      esac
    esac
  done < <(sed -n 's/^#include "\(\(gx\|devices\)\/[^"]*\)".*/\1/p' "$f")
done < <(find gx devices -name '*.h' -o -name '*.cpp' | sort)

# The translator's stages.
tstages=(isa ir image analysis backend output)
tstage_rank() {
  local i
  for i in "${!tstages[@]}"; do [ "${tstages[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}
while IFS=: read -r f inc; do
  from=$(echo "$f" | cut -d/ -f3) to=$(echo "$inc" | cut -d/ -f3)
  if [ "$(tstage_rank "$to")" -gt "$(tstage_rank "$from")" ]; then
    echo "$f (stage $from) includes $inc of the later stage $to"
    faults=$((faults + 1))
  fi
done < <(grep -rHo '^#include "tools/translate/[a-z_]*/[^"]*"' tools/translate/*/ | sed 's/#include "\(.*\)"/\1/' || true)

# The lowest layers know nothing of the folders built on them.
while IFS=: read -r f inc; do
  echo "$f includes $inc of a higher layer"
  faults=$((faults + 1))
done < <(grep -rHo '^#include "[a-z_]*/[^"]*"' shared platform | sed 's/#include "\(.*\)"/\1/' |
         grep -v ':\(shared\|platform\)/' || true)

# tsort names the modules of every circle it finds on standard error.
if ! tsort "$edges" > /dev/null 2> "$edges.err"; then
  echo "include circle among these modules:"
  sed -n 's/^tsort: //p' "$edges.err" | grep -v 'input contains a loop' | sed 's/^/  /'
  faults=$((faults + 1))
fi
rm -f "$edges.err"

if [ "$faults" -ne 0 ]; then
  echo "$faults include fault(s)"
  exit 1
fi
echo "include layout: no circle, every gx/ and translator stage includes only earlier stages, shared/ and platform/ only each other"
