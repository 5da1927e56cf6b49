/*
 * The environment-mapping loop (0x8024C500-0x8024C5D8), transcribed
 * instruction for instruction, inside a wrapper of ours (quantized operands:
 * offset(rA), W flag, GQR number). Two vertices per pass, one per
 * paired-single slot: the two vectors of each vertex are normalised with the
 * reciprocal square root estimate, a reflection vector is formed and
 * projected onto two axes (f18-f21); the previous pass's results (f16, f17)
 * are stored as four singles at the head.
 *
 * env_map (the wrapper): r4 the input records (24 bytes, twelve signed
 * 16-bit values through GQR7; one record more than the count is read, as the
 * loop always loads the next one), r5 the output (16 bytes per pass through
 * GQR0), r6 the pass count (at least 1); f8, f9 and f18-f21 as the caller
 * left them. It points r4 and r5 before their first element, loads the first
 * record as the loop's tail does, sets r7 to the record stride for the
 * prefetch and enters the loop at 0x8024C508, past the stores (which makes
 * 0x8024C508 a block of its own: 2 units at 0x8024C500, 54 at 0x8024C508).
 * The code after the loop exit (0x8024C5DC) is ours: it stores the last
 * pass's results and returns.
 */
#include "guest/guest_addresses.h"

  .section .text.at_8024C4C4, "ax", @progbits
  .globl env_map
env_map:
  mtctr r6
  addi r4, r4, -24
  addi r5, r5, -8
  li r7, 24
  psq_lu f0, 24(r4), 0, 7
  psq_l f1, 4(r4), 1, 7
  psq_l f3, 6(r4), 0, 7
  psq_l f4, 10(r4), 1, 7
  psq_l f2, 12(r4), 0, 7
  psq_l f6, 16(r4), 1, 7
  psq_l f5, 18(r4), 0, 7
  psq_l f7, 22(r4), 1, 7
  ps_merge00 f1, f1, f6
  ps_merge00 f4, f4, f7
  b env_map_body
  .if (. - env_map) != (GUEST_ENV_MAP_LOOP - GUEST_ENV_MAP)
  .error "the environment wrapper does not end before the loop head"
  .endif
  .globl env_map_loop
env_map_loop:
  psq_stu f16, 8(r5), 0, 0
  psq_stu f17, 8(r5), 0, 0
  .globl env_map_body
env_map_body:
  ps_sub f0, f0, f8
  ps_sub f2, f2, f8
  ps_sub f1, f1, f9
  dcbt r4, r7
  ps_mul f10, f0, f0
  ps_mul f12, f2, f2
  ps_mul f11, f1, f1
  ps_mul f13, f3, f3
  ps_mul f15, f5, f5
  ps_mul f14, f4, f4
  ps_sum0 f6, f10, f6, f10
  ps_sum1 f6, f12, f6, f12
  ps_add f6, f6, f11
  ps_sum0 f7, f13, f7, f13
  ps_sum1 f7, f15, f7, f15
  ps_add f7, f7, f14
  ps_rsqrte f6, f6
  ps_rsqrte f7, f7
  ps_muls0 f0, f0, f6
  ps_mul f1, f1, f6
  ps_muls1 f2, f2, f6
  ps_muls0 f3, f3, f7
  ps_mul f4, f4, f7
  ps_muls1 f5, f5, f7
  ps_mul f10, f0, f3
  ps_mul f12, f1, f4
  ps_mul f11, f2, f5
  ps_sum0 f6, f10, f6, f10
  ps_sum1 f6, f11, f6, f11
  ps_add f6, f6, f12
  ps_muls0 f13, f21, f6
  ps_muls1 f15, f21, f6
  ps_mul f14, f21, f6
  ps_nmsub f3, f3, f13, f0
  ps_nmsub f5, f5, f15, f2
  ps_nmsub f4, f4, f14, f1
  ps_muls0 f16, f18, f3
  ps_muls0 f17, f18, f5
  ps_madds1 f16, f19, f3, f16
  ps_madds1 f17, f19, f5, f17
  ps_madds0 f16, f20, f4, f16
  ps_madds1 f17, f20, f4, f17
  psq_lu f0, 24(r4), 0, 7
  psq_l f1, 4(r4), 1, 7
  psq_l f3, 6(r4), 0, 7
  psq_l f4, 10(r4), 1, 7
  psq_l f2, 12(r4), 0, 7
  psq_l f6, 16(r4), 1, 7
  psq_l f5, 18(r4), 0, 7
  psq_l f7, 22(r4), 1, 7
  ps_merge00 f1, f1, f6
  ps_merge00 f4, f4, f7
  bdnz env_map_loop
  .if (. - env_map_loop) != 0xDC
  .error "the environment loop does not end at its exit"
  .endif
  psq_stu f16, 8(r5), 0, 0
  psq_stu f17, 8(r5), 0, 0
  blr
