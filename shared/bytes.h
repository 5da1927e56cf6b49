// Big-endian loads and stores on byte buffers. Guest data is big-endian and
// may be unaligned, so every access goes through memcpy plus a byte swap.
#pragma once

#include <bit>
#include <cstring>

#include "shared/types.h"

// The swaps below are unconditional and the little-endian forms copy bytes unchanged; both would
// give wrong values on a big-endian host.
static_assert(std::endian::native == std::endian::little, "the runtime assumes a little-endian host");

inline u16 load_be16(const void* p) {
  u16 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap16(v);
}
// Bytes 12 34 56 78 are copied as 0x78563412 on this host, and the swap makes them 0x12345678. The
// copy allows any alignment, which a cast pointer would not.
inline u32 load_be32(const void* p) {
  u32 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap32(v);
}
inline u64 load_be64(const void* p) {
  u64 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}
inline void store_be16(void* p, u16 v) {
  v = __builtin_bswap16(v);
  std::memcpy(p, &v, sizeof v);
}
inline void store_be32(void* p, u32 v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}
inline void store_be64(void* p, u64 v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

inline u16 load_le16(const void* p) {
  u16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline u32 load_le32(const void* p) {
  u32 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline u64 load_le64(const void* p) {
  u64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_le32(void* p, u32 v) { std::memcpy(p, &v, sizeof v); }

// These keep the bit pattern and do not convert the number: 1.0f gives 0x3F800000, not 1.
inline u32 f32_bits(f32 f) { return std::bit_cast<u32>(f); }
inline u64 f64_bits(f64 d) { return std::bit_cast<u64>(d); }
inline f32 bits_f32(u32 b) { return std::bit_cast<f32>(b); }
inline f64 bits_f64(u64 b) { return std::bit_cast<f64>(b); }
