/*
 * Moves one or two elements between guest memory and the two slots of a register (fpr and ps1),
 * converting them by the type and scale held in a GQR. The full forms check, then go element by
 * element through the memory accessors and may raise exceptions. The fast forms finish all their
 * tests before the first write and work on a host pointer, so the inline forms can rerun a
 * declined access in full. The lfs and stfs conversions only rearrange bits, which keeps them
 * independent of the host's floating-point modes.
 */
#include "cpu/quantized.h"

#include "cpu/exceptions.h"
#include "cpu/mem.h"
#include "shared/bytes.h"

namespace {

// Types 1 to 3 would also come out as 2 here, so the callers test valid_type first.
inline u32 element_size(u32 type) { return type == QUANT_F32 ? 4u : (type == QUANT_U8 || type == QUANT_S8) ? 1u : 2u; }

inline bool valid_type(u32 type) { return type == QUANT_F32 || (type >= QUANT_U8 && type <= QUANT_S16); }

// 2^e built directly from its exponent field (e within -32..32 here).
inline f64 pow2(s32 e) { return bits_f64(static_cast<u64>(1023 + e) << 52); }

inline bool quantized_enabled(const CpuState* cpu, bool indexed) {
  if (!(cpu->hid2 & HID2_PSE)) return false;
  return indexed || (cpu->hid2 & HID2_LSQE);
}

// Integer element (types 4-7) from its raw big-endian bits.
inline s32 extend_element(u32 raw, u32 type) {
  switch (type) {
    case QUANT_U8: return static_cast<s32>(raw & 0xFFu);
    case QUANT_U16: return static_cast<s32>(raw & 0xFFFFu);
    // The narrowing cast extends the sign: raw 0xFF is 255 as QUANT_U8 but -1 as QUANT_S8.
    case QUANT_S8: return static_cast<s8>(raw & 0xFFu);
    default: return static_cast<s16>(raw & 0xFFFFu);
  }
}

// The single conversion of a float store: host rounding and flush settings;
// a non-zero denormal result is stored as +0.0.
inline u32 store_single_bits(f64 x) {
  const u32 w = f32_bits(static_cast<f32>(x));
  if ((w & 0x7F800000u) == 0 && (w & 0x007FFFFFu) != 0) return 0;
  return w;
}

inline void put_element(u8* p, u32 type, u32 v) {
  if (type == QUANT_F32) store_be32(p, v);
  else if (element_size(type) == 1) *p = static_cast<u8>(v);
  else store_be16(p, static_cast<u16>(v));
}

inline u32 get_element(const u8* p, u32 type) {
  if (type == QUANT_F32) return load_be32(p);
  if (element_size(type) == 1) return *p;
  return load_be16(p);
}

// Host pointer to `total` bytes at ea for the fast paths: guest RAM through
// either view, otherwise whatever the translate hook serves (the locked
// cache), checked by the hook for the whole range.
inline u8* fast_pointer(CpuState* cpu, u32 ea, u32 total) {
  if (ea & 0x80000000u) {
    const u64 off = ea & 0x3FFFFFFFu;
    // The subtraction runs only once off <= ram_size holds, so it cannot wrap.
    if (cpu->ram && off <= cpu->ram_size && cpu->ram_size - off >= total) return cpu->ram + off;
  }
  if (!cpu->translate_fn) return nullptr;
  return cpu->translate_fn(cpu, ea, total);
}

// Accepts zeros and normal singles. The rest goes to the full form's bit conversion, since a host
// cast may quiet a signalling NaN or flush a denormal.
inline bool float_fast_ok(u32 w) {
  const u32 e = w & 0x7F800000u;
  if (e == 0x7F800000u) return false;
  return e != 0 || (w & 0x007FFFFFu) == 0;
}

}  // namespace

f64 ppc_single_to_double(u32 w) {
  const u64 sign = static_cast<u64>(w >> 31) << 63;
  const u32 e = (w >> 23) & 0xFFu;
  const u32 m = w & 0x7FFFFFu;
  const u64 high = static_cast<u64>((w >> 30) & 1u);
  const u64 low30 = static_cast<u64>(w & 0x3FFFFFFFu) << 29;
  if (e == 0 && m != 0) {
    // A denormal is m x 2^-149, so its top set bit p gives the exponent p - 149, biased 874 + p.
    // For m = 1, p is 0 and the field 874; for m = 0x400000, p is 22 and the field 896.
    const int p = 31 - __builtin_clz(m);
    const u64 fraction = static_cast<u64>(m & ((1u << p) - 1u)) << (52 - p);
    return bits_f64(sign | (static_cast<u64>(874 + p) << 52) | fraction);
  }
  // Copying the inverted top exponent bit three times adds the bias difference of 896. For
  // 0x3F800000 (1.0) high is 0, and 7 << 59 joined with low30 gives 0x3FF0000000000000.
  if (e >= 1 && e <= 254) return bits_f64(sign | (high << 62) | ((high ? 0ull : 7ull) << 59) | low30);
  // Zeros, infinities and NaNs: the exponent bit copied three times.
  return bits_f64(sign | (high << 62) | ((high ? 7ull : 0ull) << 59) | low30);
}

u32 ppc_double_to_single(f64 value) {
  const u64 b = f64_bits(value);
  const u32 e = static_cast<u32>((b >> 52) & 0x7FFu);
  // These exponents are the single denormals, 2^-149 up to just below 2^-126. The leading one is
  // made explicit at bit 31 and shifted into place: e = 896 shifts by 9 to bit 22, e = 874 by 31
  // to bit 0.
  if (e >= 874 && e <= 896) {
    u32 x = 0x80000000u | static_cast<u32>((b >> 21) & 0x7FFFFFFFu);
    x >>= (905 - e);
    return x | (static_cast<u32>(b >> 63) << 31);
  }
  // Drops the three exponent bits below the top one without a range test, so a value too large for
  // a single wraps instead of saturating: 2^129 becomes 0x40000000.
  return static_cast<u32>((b >> 32) & 0xC0000000u) | static_cast<u32>((b >> 29) & 0x3FFFFFFFu);
}

f64 ppc_dequantize_load(CpuState* cpu, u32 ea, u8 type, s32 scale) {
  s32 integer;
  switch (type) {
    case QUANT_F32: return ppc_single_to_double(mem_read32(cpu, ea));
    case QUANT_U8:
    case QUANT_S8: integer = extend_element(mem_read8(cpu, ea), type); break;
    case QUANT_U16:
    case QUANT_S16: integer = extend_element(mem_read16(cpu, ea), type); break;
    default: return 0.0;
  }
  // A positive scale divides: the S16 element 0x0180 with scale 8 is 384 / 256 = 1.5. At most 16
  // significant bits fit a single exactly, so the fast load can leave out the cast below.
  const f64 v = static_cast<f64>(integer) * pow2(-scale);
  return static_cast<f64>(static_cast<f32>(v));
}

s32 ppc_quantize_value(f64 x, u8 type, s32 scale) {
  s32 lo, hi;
  switch (type) {
    case QUANT_U8: lo = 0; hi = 255; break;
    case QUANT_U16: lo = 0; hi = 65535; break;
    case QUANT_S8: lo = -128; hi = 127; break;
    case QUANT_S16: lo = -32768; hi = 32767; break;
    default: return 0;
  }
  const u64 b = f64_bits(x);
  // A NaN of either sign stores the upper limit; infinities follow their sign.
  if ((b & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull) return hi;
  if ((b & 0x7FFFFFFFFFFFFFFFull) == 0x7FF0000000000000ull) return (b >> 63) ? lo : hi;
  const f64 y = x * pow2(scale);
  // Limits are tested before the cast because converting an out-of-range double to s32 is
  // undefined. As U8 with scale 7, 1.5 gives 192, while 2.0 gives 256 and is held at 255. The cast
  // truncates toward zero.
  if (y <= lo) return lo;
  if (y >= hi) return hi;
  return static_cast<s32>(y);
}

void ppc_quantize_store(CpuState* cpu, u32 ea, u8 type, s32 scale, f64 x) {
  switch (type) {
    case QUANT_F32: mem_write32(cpu, ea, store_single_bits(x)); break;
    case QUANT_U8:
    case QUANT_S8: mem_write8(cpu, ea, static_cast<u32>(ppc_quantize_value(x, type, scale))); break;
    case QUANT_U16:
    case QUANT_S16: mem_write16(cpu, ea, static_cast<u32>(ppc_quantize_value(x, type, scale))); break;
    default: break;
  }
}

// The checks in front of a full quantized access, in order: paired singles
// enabled for the form (program exception), a legal element type (program
// exception), a word-aligned address for float elements (alignment).
static bool psq_access_allowed(CpuState* cpu, u8 type, u32 ea, bool indexed, u32 pc) {
  if (!quantized_enabled(cpu, indexed) || !valid_type(type)) {
    ppc_raise_program(cpu, PROGRAM_ILLEGAL, pc);
    return false;
  }
  if (type == QUANT_F32 && (ea & 3u)) {
    ppc_raise_alignment(cpu, ea, pc);
    return false;
  }
  return true;
}

bool ppc_psq_load(CpuState* cpu, u8 frd, u32 ea, bool w, u32 gqr_index, bool indexed, u32 pc) {
  const u32 g = cpu->gqr[gqr_index & 7u];
  const u8 type = static_cast<u8>(gqr_ld_type(g));
  if (!psq_access_allowed(cpu, type, ea, indexed, pc)) return false;
  const s32 scale = gqr_ld_scale(g);
  const u32 size = element_size(type);
  cpu->fpr[frd] = ppc_dequantize_load(cpu, ea, type, scale);
  if (w) {
    cpu->ps1[frd] = 1.0;
    return true;
  }
  // By now fpr already holds the first element; if this check fails, ps1 keeps its old value.
  if (!ppc_psq_check_access(cpu, type, ea + size, pc)) return false;
  cpu->ps1[frd] = ppc_dequantize_load(cpu, ea + size, type, scale);
  return true;
}

bool ppc_psq_store(CpuState* cpu, u8 frs, u32 ea, bool w, u32 gqr_index, bool indexed, u32 pc) {
  const u32 g = cpu->gqr[gqr_index & 7u];
  const u8 type = static_cast<u8>(gqr_st_type(g));
  if (!psq_access_allowed(cpu, type, ea, indexed, pc)) return false;
  const s32 scale = gqr_st_scale(g);
  const u32 size = element_size(type);
  ppc_quantize_store(cpu, ea, type, scale, cpu->fpr[frs]);
  if (w) return true;
  // The first element is already in memory when this check fails.
  if (!ppc_psq_check_access(cpu, type, ea + size, pc)) return false;
  ppc_quantize_store(cpu, ea + size, type, scale, cpu->ps1[frs]);
  return true;
}

bool ppc_psq_load_fast(CpuState* cpu, u8 frd, u32 ea, bool w, u32 gqr_index, bool indexed) {
  if (!quantized_enabled(cpu, indexed)) return false;
  const u32 g = cpu->gqr[gqr_index & 7u];
  const u32 type = gqr_ld_type(g);
  if (!valid_type(type) || (type == QUANT_F32 && (ea & 3u))) return false;
  const u32 size = element_size(type);
  // Both elements are covered by one range request, so a pair that only partly fits is declined as
  // a whole.
  const u32 total = w ? size : 2 * size;
  const u8* p = fast_pointer(cpu, ea, total);
  if (!p) return false;
  const u32 e0 = get_element(p, type);
  const u32 e1 = w ? 0 : get_element(p + size, type);
  if (type == QUANT_F32) {
    // Both raw words are tested before either slot is written, which keeps a declined load free of
    // side effects.
    if (!float_fast_ok(e0) || (!w && !float_fast_ok(e1))) return false;
    cpu->fpr[frd] = static_cast<f64>(bits_f32(e0));
    cpu->ps1[frd] = w ? 1.0 : static_cast<f64>(bits_f32(e1));
    return true;
  }
  const f64 factor = pow2(-gqr_ld_scale(g));
  cpu->fpr[frd] = static_cast<f64>(extend_element(e0, type)) * factor;
  cpu->ps1[frd] = w ? 1.0 : static_cast<f64>(extend_element(e1, type)) * factor;
  return true;
}

bool ppc_psq_store_fast(CpuState* cpu, u8 frs, u32 ea, bool w, u32 gqr_index) {
  // There is no indexed argument, so both enable bits are required; an indexed store with only
  // HID2_PSE set takes the full form.
  if ((cpu->hid2 & (HID2_PSE | HID2_LSQE)) != (HID2_PSE | HID2_LSQE)) return false;
  const u32 g = cpu->gqr[gqr_index & 7u];
  const u8 type = static_cast<u8>(gqr_st_type(g));
  if (!valid_type(type) || (type == QUANT_F32 && (ea & 3u))) return false;
  // Writing through the host pointer bypasses the mem_write accessors, so the store declines while
  // a reservation is held or a write watch is installed.
  if (cpu->reserve_valid || mem_write_watch_fn) return false;
  const u32 size = element_size(type);
  const u32 total = w ? size : 2 * size;
  u8* p = fast_pointer(cpu, ea, total);
  if (!p) return false;
  if (type == QUANT_F32) {
    put_element(p, type, store_single_bits(cpu->fpr[frs]));
    if (!w) put_element(p + size, type, store_single_bits(cpu->ps1[frs]));
    return true;
  }
  const s32 scale = gqr_st_scale(g);
  put_element(p, type, static_cast<u32>(ppc_quantize_value(cpu->fpr[frs], type, scale)));
  if (!w) put_element(p + size, type, static_cast<u32>(ppc_quantize_value(cpu->ps1[frs], type, scale)));
  return true;
}

bool ppc_psq_load_inline(CpuState* cpu, u8 frd, u32 ea, bool w, u32 gqr_index, bool indexed, u32 pc) {
  if (ppc_psq_load_fast(cpu, frd, ea, w, gqr_index, indexed)) return true;
  return ppc_psq_load(cpu, frd, ea, w, gqr_index, indexed, pc);
}

bool ppc_psq_store_inline(CpuState* cpu, u8 frs, u32 ea, bool w, u32 gqr_index, bool indexed, u32 pc) {
  if (ppc_psq_store_fast(cpu, frs, ea, w, gqr_index)) return true;
  return ppc_psq_store(cpu, frs, ea, w, gqr_index, indexed, pc);
}
