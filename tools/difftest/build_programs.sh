#!/usr/bin/env bash
# Assembles and links every program the generator wrote into DIR (one ELF per
# program, runnable under qemu-ppc), then packs their code into DIR/programs.dol.
#   build_programs.sh DIR MKDOL_TOOL
# KORVANE_JOBS bounds the parallel assembler runs (default: every core).
set -euo pipefail
dir=$1
mkdol=$2
as=${KORVANE_PPC_AS:-powerpc-linux-gnu-as}
ld=${KORVANE_PPC_LD:-powerpc-linux-gnu-ld}
cd "$dir"
"$as" -mppc -o end.o end.S
export as ld
ls p[0-9]*.S | sed 's/\.S$//' | xargs -P "${KORVANE_JOBS:-$(nproc)}" -I{} sh -c '"$as" -mppc -o {}.o {}.S && "$ld" -T {}.ld -o {}.elf {}.o end.o'
"$mkdol" programs.dol $(ls p[0-9]*.elf)
