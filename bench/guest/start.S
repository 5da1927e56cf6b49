# Start-up of the benchmark guest program, the same under qemu-ppc (Linux user
# mode) and under the runtime: the workload index is argc - 1 (the harness
# writes argc at 0(r1) as Linux does), the checksum goes to standard output
# as one big-endian word and the program exits with a system call.
  .section .init,"ax",@progbits
  .globl _start
_start:
  lwz 3,0(1)
  addi 3,3,-1
  lis 1,bench_stack_top@ha
  addi 1,1,bench_stack_top@l
  li 0,0
  stwu 0,-16(1)
  bl bench_workload
  lis 4,bench_result@ha
  addi 4,4,bench_result@l
  stw 3,0(4)
  li 0,4
  li 3,1
  li 5,4
  sc
  li 0,1
  li 3,0
  sc
  # The runtime completes system calls and goes on: the guest then spins
  # at bench_done, a fixed address the benchmark watches for (the words in
  # between are no instructions and would raise the program exception).
  b bench_done
  .org 0x80
  .globl bench_done
bench_done:
  b bench_done

  .section .bss,"aw",@nobits
  .balign 32
  .globl bench_result
bench_result:
  .space 32
  .balign 32
bench_stack:
  .space 0x10000
bench_stack_top:
