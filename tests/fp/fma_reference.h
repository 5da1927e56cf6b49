// Correctly rounded reference for a * c + b using binary128: the product of
// two doubles of at most 53 significant bits is exact, the sum is taken with
// its exact error (two-sum at to-nearest), and the pair is rounded to odd at
// 113 bits, which any later rounding to single or double then rounds once.
#pragma once

#include <quadmath.h>

#include <cfenv>
#include <cstring>

#include "shared/types.h"

inline __float128 quad_round_to_odd_sum(f64 a, f64 c, f64 b) {
  const int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const __float128 p = static_cast<__float128>(a) * static_cast<__float128>(c);
  const __float128 q = static_cast<__float128>(b);
  const __float128 s = p + q;
  const __float128 bb = s - p;
  const __float128 e = (p - (s - bb)) + (q - bb);
  __float128 r = s;
  if (e != 0) {
    u64 lo;
    std::memcpy(&lo, &s, sizeof lo);
    const __float128 inf = static_cast<__float128>(__builtin_inf());
    if ((lo & 1) == 0) r = nextafterq(s, e > 0 ? inf : -inf);
  }
  std::fesetround(mode);
  return r;
}

// a * c + b rounded once to single / double in the current host mode.
inline f32 reference_fmaf(f64 a, f64 c, f64 b) {
  const __float128 r = quad_round_to_odd_sum(a, c, b);
  return static_cast<f32>(r);
}
inline f64 reference_fma(f64 a, f64 c, f64 b) {
  const __float128 r = quad_round_to_odd_sum(a, c, b);
  return static_cast<f64>(r);
}
