#include "cpu/locked_cache.h"

#include <cstdio>
#include <cstring>

namespace {

u8 g_cache[kLockedCacheSize];
u32 g_dma_u = 0;
u32 g_dma_l = 0;
u32 g_dma_count = 0;

constexpr u32 kTraceTransfers = 8;

// Runs the transfer that DMA_U and the DMA_L value describe.
void run_transfer(CpuState* cpu, u32 dma_l) {
  const u32 ram_address = g_dma_u & 0x1FFFFFE0u;
  u32 lines = ((g_dma_u & 0x1Fu) << 2) | ((dma_l >> 2) & 3u);
  if (lines == 0) lines = 128;
  const u32 bytes = lines * 32;
  if (!cpu->ram || ram_address > cpu->ram_size || bytes > cpu->ram_size - ram_address) {
    std::fprintf(stderr, "[Locked cache DMA] invalid RAM range %08X + %u\n", ram_address, bytes);
    return;
  }
  const bool load = (dma_l & kDmaLLoad) != 0;
  const u32 cache_offset = dma_l & 0x3FE0u;
  const u32 first = bytes < kLockedCacheSize - cache_offset ? bytes : kLockedCacheSize - cache_offset;
  u8* ram = cpu->ram + ram_address;
  // A transfer that runs past the end of the cache wraps to its offset 0. The
  // copies move raw bytes: both sides hold guest byte order. Like the physical
  // alias, these RAM stores bypass the write watch and the reservation.
  if (load) {
    std::memcpy(g_cache + cache_offset, ram, first);
    if (bytes > first) std::memcpy(g_cache, ram + first, bytes - first);
  } else {
    std::memcpy(ram, g_cache + cache_offset, first);
    if (bytes > first) std::memcpy(ram + first, g_cache, bytes - first);
  }
  if (g_dma_count++ < kTraceTransfers)
    std::printf("[Locked cache DMA] %s RAM=%08X LC=%04X bytes=%u\n", load ? "load" : "store", ram_address,
                cache_offset, bytes);
}

}  // namespace

u8* locked_cache_pointer(u32 address, u32 size) {
  if (size == 0 || address < kLockedCacheBase || size > kLockedCacheSize) return nullptr;
  const u32 offset = address - kLockedCacheBase;
  if (offset > kLockedCacheSize - size) return nullptr;
  return g_cache + offset;
}

u8* locked_cache_translate(CpuState*, u32 address, u32 size) { return locked_cache_pointer(address, size); }

void locked_cache_reset() {
  std::memset(g_cache, 0, sizeof g_cache);
  g_dma_u = 0;
  g_dma_l = 0;
  g_dma_count = 0;
}

bool locked_cache_spr_read(u16 spr, u32* out) {
  if (spr == kSprDmaU) {
    *out = g_dma_u;
    return true;
  }
  if (spr == kSprDmaL) {
    *out = g_dma_l;
    return true;
  }
  return false;
}

bool locked_cache_spr_write(CpuState* cpu, u16 spr, u32 value) {
  if (spr == kSprDmaU) {
    g_dma_u = value;
    return true;
  }
  if (spr != kSprDmaL) return false;
  g_dma_l = value;
  if (value & kDmaLTrigger) {
    run_transfer(cpu, value);
    // Every transfer is finished at once, so a guest polling DMA_L never waits.
    g_dma_l &= ~kDmaLTrigger;
  }
  return true;
}

u8* locked_cache_bytes() { return g_cache; }

u32 locked_cache_dma_count() { return g_dma_count; }
