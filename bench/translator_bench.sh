#!/usr/bin/env bash
# Translator throughput: builds a DOL whose text range is filled with real
# compiled code (the benchmark workloads compiled again and again under new
# names, cycling through -O1/-O2/-O3/-Os for varied code shapes), translates
# it into one compile unit per chunk (unit_NNN.cpp including chunk_NNN.inc;
# unit_000 also takes the init chunk), and compiles the units and tables.cpp
# in parallel as the build does.
#   translator_bench.sh OUTDIR TRANSLATOR DOLWRITE SOURCE_ROOT CXX
set -euo pipefail
out=$1 translate=$2 dolwrite=$3 src=$4 cxx=$5
gcc=${KORVANE_PPC_GCC:-powerpc-linux-gnu-gcc}
ld=${KORVANE_PPC_LD:-powerpc-linux-gnu-ld}
size=${gcc%gcc}size
jobs=${KORVANE_BENCH_JOBS:-4}  # the machine is shared: 4 compile jobs unless told otherwise
limit=$((0x802E1340 - 0x800034C0))
rm -rf "$out" && mkdir -p "$out/obj"
cd "$out"
cflags="-mcpu=750 -mbig-endian -fno-pic -ffreestanding -nostdlib -fno-builtin -fno-tree-loop-distribute-patterns
        -fno-asynchronous-unwind-tables -msdata=none -G 0 -ffp-contract=off -I$src
        -DCRC_BUF=64 -DSORT_N=64 -DMAT_N=4"
"$gcc" $cflags -O2 -c "$src/bench/guest/start.S" -o obj/start.o
export gcc cflags src
seq 0 1199 | xargs -P "$jobs" -I{} sh -c '
  i={}; opt=$(echo "-O1 -O2 -O3 -Os" | cut -d" " -f$((i % 4 + 1)))
  names="-Dbench_workload=bench_workload_$i -Dbench_workload_name=bench_workload_name_$i"
  [ "$i" = 0 ] && names=""  # copy 0 keeps the entry the start-up code calls
  "$gcc" $cflags $opt $names -c "$src/bench/workloads/workloads.c" -o obj/w$i.o'
# Keep adding objects while their code still fits the text range (32 bytes of
# slack per object for alignment).
objs=() total=0
for i in $(seq 0 1199); do
  t=$("$size" -A obj/w$i.o | awk '$1 ~ /^\.text/ { s += $2 } END { print s + 0 }')
  if (( total + t + 32 > limit )); then break; fi
  total=$((total + t + 32)); objs+=(obj/w$i.o)
done
cat > fill.ld <<'LD'
OUTPUT_FORMAT("elf32-powerpc")
ENTRY(_start)
SECTIONS {
  .init 0x80003100 : { KEEP(*(.init)) }
  .text 0x800034C0 : { *(.text .text.*) }
  ASSERT(ADDR(.text) + SIZEOF(.text) <= 0x802E1340, "code runs past the text range")
  .rodata 0x80400000 : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.eh_frame) *(.comment) *(.note.*) *(.gnu.attributes) *(.got2) *(.fixup) }
}
LD
"$ld" -z noexecstack -T fill.ld -o fill.elf obj/start.o "${objs[@]}" "$("$gcc" -print-libgcc-file-name)"
"$dolwrite" fill.elf fill.dol > /dev/null
text=$("$size" -A fill.elf | awk '$1 == ".text" { print $2 }')
echo "fill DOL: ${#objs[@]} copies of the workloads, .text $text bytes of $limit ($((text * 100 / limit))%), $((text / 4)) instructions"

t0=$(date +%s.%N)
# The workload copies are no game code: no native hook sites.
"$translate" --hooks=none --units=184 fill.dol gen > translate.log
t1=$(date +%s.%N)
echo "translation: $(echo "$t1 - $t0" | bc) s"
echo "generated C++: $(du -cb gen/*.cpp gen/*.inc | tail -1 | cut -f1) bytes in $(ls gen/*.inc | wc -l) chunk files" \
     "and $(ls gen/*.cpp | wc -l) compiled files, $(cat gen/*.cpp gen/*.inc | wc -l) lines"

mkdir -p gen_obj gen_time
t0=$(date +%s.%N)
# Each file's own wall time goes to gen_time/, so the total (the sum, what one
# core would take) and the worst file are reported beside the wall time.
ls gen/*.cpp | xargs -P "$jobs" -I{} sh -c \
  'b=$(basename {} .cpp); s=$(date +%s.%N);
   "$0" -std=c++20 -O1 -foptimize-sibling-calls -g1 -DNDEBUG -frounding-math -ffp-contract=off -fno-fast-math -Wno-implicit-fallthrough \
     -I"$1" -c {} -o gen_obj/$b.o && echo "$(echo "$(date +%s.%N) - $s" | bc) $b" > gen_time/$b' "$cxx" "$src"
t1=$(date +%s.%N)
echo "compile of the generated C++ with $jobs jobs (-O1 -foptimize-sibling-calls -g1, as the build): $(echo "$t1 - $t0" | bc) s wall"
cat gen_time/* | awk '{ t += $1; if ($1 > w) { w = $1; f = $2 } } END { printf "compile time per file: total %.1f s, worst %.1f s (%s)\n", t, w, f }'
echo "objects: $(du -cb gen_obj/*.o | tail -1 | cut -f1) bytes; largest source: $(ls -S gen/*.cpp gen/*.inc | head -1 | xargs du -b | cut -f1) bytes"
