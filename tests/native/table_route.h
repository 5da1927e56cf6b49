// The replacement table's entries for the floor, the vector transform and
// the 4x4 concatenation, as the devices' table offers them (charged false /
// after_push false; the floor and the vector transform also set
// dispatch_continue), installed as the CPU record's host replacement hook so
// that the comparison harness's native run reaches the kernels the way the
// runtime's dispatcher does first. The reference run never consults it.
#pragma once

#include "cpu/dispatch.h"
#include "guest/guest_addresses.h"
#include "native/native_kernels.h"

inline bool table_route(CpuState* cpu, u32 pc) {
  switch (pc) {
    case GUEST_FLOOR:
      if (!native_floor(cpu, false)) return false;
      dispatch_continue = 1;
      return true;
    case GUEST_VECTOR_TRANSFORM_A:
    case GUEST_VECTOR_TRANSFORM_B:
      if (!native_vector_transform(cpu, false)) return false;
      dispatch_continue = 1;
      return true;
    case GUEST_MTX44_CONCAT: return sdk_mtx44_concat(cpu);
    default: return false;
  }
}

// The two ways a test reaches a kernel from the routine's entry: the table,
// or the translated routine's own hook (only in the translation with hooks).
enum class Route { Table, OwnHook };
inline const char* route_name(Route r) { return r == Route::Table ? "table" : "own hook"; }
// Whether an accepting kernel is reached at all on this route.
inline bool route_reaches_kernel(Route r) { return r == Route::Table || KORVANE_NATIVE_HOOKS; }
