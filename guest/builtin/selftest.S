/*
 * Guest routines the self-test of korvane_test runs at the game's fixed
 * addresses: the OS's FPU context save, the locked-cache DMA loads and
 * stores, the data-cache range loops in the shape the runtime's fallback
 * hook skips, and a small leaf. None of them is called by main; the
 * translation covers them because it covers the whole text range.
 */
#include "guest/guest_addresses.h"

/*
 * void os_save_fpu_context(OSContext* ctx r3): the 32 FPRs as doubles at
 * +0x90, FPSCR at +0x194, the 32 paired-single pairs as two floats each at
 * +0x1C8 (GQR 0 is the float type), then bit 0 (FP saved) of the state
 * half-word at +0x1A2. f0 is used to read FPSCR and is put back afterwards,
 * so the caller's registers are unchanged.
 */
  .section .text.at_802BFF2C, "ax", @progbits
  .globl os_save_fpu_context
os_save_fpu_context:
  .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  stfd f\n, 0x90 + 8 * \n(r3)
  .endr
  .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  psq_st f\n, 0x1C8 + 8 * \n(r3), 0, 0
  .endr
  mffs f0
  stfd f0, 0x190(r3)
  psq_l f0, 0x1C8(r3), 0, 0
  lfd f0, 0x90(r3)
  lhz r4, 0x1A2(r3)
  ori r4, r4, 1
  sth r4, 0x1A2(r3)
  blr

/*
 * void lc_load_blocks(void* cache r3, const void* ram r4, u32 blocks r5) and
 * void lc_store_blocks(void* ram r3, const void* cache r4, u32 blocks r5):
 * one locked-cache DMA each. DMA_U (922) holds the RAM address and the upper
 * five bits of the block count, DMA_L (923) the cache address, the lower two
 * bits of the count, the direction (0x10 = load) and the trigger (2); the
 * transfer runs when DMA_L is written.
 */
  .section .text.at_802BF5DC, "ax", @progbits
  .globl lc_load_blocks
lc_load_blocks:
  rlwinm r6, r5, 30, 27, 31
  clrrwi r4, r4, 5
  or r6, r4, r6
  mtspr 922, r6
  rlwinm r7, r5, 2, 28, 29
  or r7, r3, r7
  ori r7, r7, 0x12
  mtspr 923, r7
  blr

  .section .text.at_802BF600, "ax", @progbits
  .globl lc_store_blocks
lc_store_blocks:
  rlwinm r6, r5, 30, 27, 31
  clrrwi r3, r3, 5
  or r6, r3, r6
  mtspr 922, r6
  rlwinm r7, r5, 2, 28, 29
  or r7, r4, r7
  ori r7, r7, 0x02
  mtspr 923, r7
  blr

/*
 * Data-cache range loops (address r3, length r4): the count of 32-byte
 * lines the range touches goes to CTR, then one cache operation per line.
 * The loop of each starts 0x1C bytes into the routine, where the fallback
 * hook recognises it.
 */
.macro cache_range op, tail
  cmplwi r4, 0
  blelr
  clrlwi r5, r3, 27
  add r4, r4, r5
  addi r4, r4, 31
  srwi r4, r4, 5
  mtctr r4
1:
  \op 0, r3
  addi r3, r3, 32
  bdnz 1b
  .ifnb \tail
  \tail
  .endif
  blr
.endm

  .section .text.at_802BF258, "ax", @progbits
  .globl selftest_leaf
/* u32 selftest_leaf(const u32* p r3): returns with r3 and CR unchanged, the
   word at p in r4. */
selftest_leaf:
  lwz r4, 0(r3)
  blr

  .section .text.at_802BF280, "ax", @progbits
  .globl dc_invalidate_range
dc_invalidate_range:
  cache_range dcbi

  .section .text.at_802BF2AC, "ax", @progbits
  .globl dc_flush_range
dc_flush_range:
  cache_range dcbf, sync

  .section .text.at_802BF2DC, "ax", @progbits
  .globl dc_store_range
dc_store_range:
  cache_range dcbst, sync

  .section .text.at_802BF30C, "ax", @progbits
  .globl dc_flush_range_no_sync
dc_flush_range_no_sync:
  cache_range dcbf

  .section .text.at_802BF338, "ax", @progbits
  .globl dc_store_range_no_sync
dc_store_range_no_sync:
  cache_range dcbst
