// Test doubles of the device routines and register images that the CPU core
// reaches. Read routines answer recognisable values; every routine records
// its call.
#pragma once

#include <string>
#include <vector>

#include "cpu/device_links.h"

struct DeviceCall {
  std::string routine;
  u32 offset;  // offset (or the pipe address for the write-gather pipe, the context for FPU calls)
  u64 value;
  u8 size;
};

extern std::vector<DeviceCall> device_calls;
extern u32 double_pi_mask;
extern u32 double_pi_cause_updates;

// Value the command-processor, pixel-engine and disc read doubles return.
constexpr u32 kCpReadTag = 0xC9000000u;
constexpr u32 kPeReadTag = 0xBE000000u;
constexpr u32 kDvdReadTag = 0xD0000000u;

// Clears the call log and every register image.
void device_doubles_reset();
