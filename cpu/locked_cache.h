// The 16 KiB locked cache mapped at guest 0xE0000000 and its DMA engine,
// driven through DMA_U (SPR 922) and DMA_L (SPR 923).
//
// One locked cache per process: it is not part of CpuState, so copying a CPU
// record does not copy it, and every record of the process sees the same bytes.
// The bytes are guest data in guest (big-endian) order, like guest RAM.
#pragma once

#include "cpu/cpu_state.h"

constexpr u32 kLockedCacheBase = 0xE0000000u;
constexpr u32 kLockedCacheSize = 0x4000u;
constexpr u16 kSprDmaU = 922;
constexpr u16 kSprDmaL = 923;

// DMA_L bits.
constexpr u32 kDmaLTrigger = 0x2;  // T: start a transfer
constexpr u32 kDmaLLoad = 0x10;    // 1 = RAM into the cache, 0 = cache into RAM

// Host address of the size bytes at guest address in the locked cache, or null
// when size is 0 or the range is not wholly inside the cache.
u8* locked_cache_pointer(u32 address, u32 size);
// The same with the signature of cpu->translate_fn (the record is ignored).
u8* locked_cache_translate(CpuState* cpu, u32 address, u32 size);

// Zeroes the cache, DMA_U, DMA_L and the DMA count.
void locked_cache_reset();

// 922 gives DMA_U, 923 DMA_L; false (out untouched) for any other number.
bool locked_cache_spr_read(u16 spr, u32* out);
// 922 stores DMA_U; 923 stores DMA_L and runs a transfer when T is set;
// false and no change for any other number.
bool locked_cache_spr_write(CpuState* cpu, u16 spr, u32 value);

// The cache's bytes (kLockedCacheSize of them).
u8* locked_cache_bytes();
// Number of transfers completed so far (refused ranges do not count).
u32 locked_cache_dma_count();
