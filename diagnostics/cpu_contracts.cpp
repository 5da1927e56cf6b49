// CPU-side contracts of the self-test that need no window and no guest
// code: the keyboard's extra multiplayer keys and the guest pad statuses,
// the floating-point availability guard and the scalar memory accessors.
#include <cstring>

#include "cpu/cpu_state.h"
#include "cpu/device_links.h"
#include "cpu/exceptions.h"
#include "cpu/mem.h"
#include "devices/input.h"
#include "diagnostics/self_test.h"
#include "recompiled/guest_memory.h"

namespace {
// These numbers index the key array, so with focus the caller's array must reach at least index
// 229.
constexpr int kScanShiftLeft = 225;
constexpr int kScanShiftRight = 229;
// Two keys per port 1-3: the number row's 7/8/9 and the keypad's.
constexpr int kExtraKeys[3][2] = {{36, 95}, {37, 96}, {38, 97}};
constexpr u16 PAD_BUTTON_A = kPadA;
constexpr u16 PAD_BUTTON_Y = kPadY;
constexpr u16 PAD_BUTTON_START = kPadStart;
}  // namespace

bool self_test_check(bool ok, int line, const char* text) {
  // A GX validation mismatch since the last check fails this one with its text.
  if (const char* mismatch = self_test_gx_mismatch()) {
    // The mismatch text replaces the caller's even when ok was already false, while the printed
    // line number stays that of the calling check.
    ok = false;
    text = mismatch;
  }
  if (ok) return true;
  std::fprintf(stderr, "FAIL line %d: %s\n", line, text);
  std::fflush(stderr);
  return false;
}

// Without focus no key counts as down: ports 1-3 stay connected with every
// button released, as after a release.
bool input_map_extra_keys(const u8* keys, bool focused, HostPadState* pads) {
  // Without focus the short circuit keeps keys from being read at all, here and in the loop below.
  const bool shift = focused && (keys[kScanShiftLeft] != 0 || keys[kScanShiftRight] != 0);
  bool any = false;
  // Port 0 is skipped and its pad left as it was; pads must hold four entries.
  for (int port = 1; port <= 3; ++port) {
    // Clearing the pad on each call is what releases a button, so no earlier key state has to be
    // remembered.
    std::memset(&pads[port], 0, sizeof pads[port]);
    pads[port].connected = 1;
    if (focused && (keys[kExtraKeys[port - 1][0]] || keys[kExtraKeys[port - 1][1]])) {
      // Shift applies to every held key alike: index 37 gives port 2 A alone, and Start with
      // either Shift.
      pads[port].buttons = shift ? PAD_BUTTON_START : PAD_BUTTON_A;
      any = true;
    }
  }
  // True needs both Shift and a mapped key; a plain key press is mapped but returns false.
  return shift && any;
}

// Tests the key mapping for each key with no Shift, left Shift and right Shift, then writes pad
// statuses into a small RAM image and checks their bytes, the returned port mask and the handling
// of bad addresses.
int keyboard_multiplayer_contracts() {
  HostPadState pads[4];
  std::memset(pads, 0, sizeof pads);
  pads[0].buttons = PAD_BUTTON_Y;
  // Different stick values, one of them negative, show later that the two axes are not swapped and
  // the sign survives. The copy in first proves that the mapping leaves port 0 alone.
  pads[0].stick_x = -42;
  pads[0].stick_y = 100;
  pads[0].connected = 1;
  const HostPadState first = pads[0];
  u8 keys[512];

  // The order repeats ports 1, 2, 3, so k % 3 + 1 names the port: k = 4 is index 96, port 2. In
  // kShiftKeys, 0 stands for no Shift.
  static constexpr int kKeyOrder[6] = {36, 37, 38, 95, 96, 97};
  static constexpr int kShiftKeys[3] = {0, kScanShiftLeft, kScanShiftRight};
  for (int k = 0; k < 6; ++k) {
    for (int shift : kShiftKeys) {
      std::memset(keys, 0, sizeof keys);
      keys[kKeyOrder[k]] = 1;
      if (shift) keys[shift] = 1;
      SELF_TEST_CHECK(54, input_map_extra_keys(keys, true, pads) == (shift != 0),
                      "input_map_extra_keys(keys,true,pads)==(shift!=0)");
      SELF_TEST_CHECK(55, !std::memcmp(&pads[0], &first, sizeof(first)), "!memcmp(&pads[0],&first,sizeof(first))");
      for (int port = 1; port <= 3; ++port) {
        SELF_TEST_CHECK(57, pads[port].connected, "pads[port].connected");
        const u16 want = port == k % 3 + 1 ? (shift ? PAD_BUTTON_START : PAD_BUTTON_A) : 0;
        SELF_TEST_CHECK(58, pads[port].buttons == want,
                        "pads[port].button==(port==k%3+1 ? (shift ? PAD_BUTTON_START:PAD_BUTTON_A):0)");
      }
      std::memset(keys, 0, sizeof keys);
      input_map_extra_keys(keys, true, pads);  // release
    }
  }

  std::memset(keys, 0, sizeof keys);
  keys[38] = 1;  // key 9 alone: port 3 presses A, the mapping reports no shifted key
  SELF_TEST_CHECK(64, !input_map_extra_keys(keys, true, pads), "!input_map_extra_keys(keys,true,pads)");
  {
    const int port = 3;
    SELF_TEST_CHECK(65, pads[port].buttons == PAD_BUTTON_A, "pads[port].button==PAD_BUTTON_A");
  }

  // Guest statuses into an 80-byte RAM image.
  u8 memory[80];
  // The fill value exposes stray writes. Four 12-byte statuses from offset 16 end at 64, leaving
  // 16 untouched bytes on each side.
  std::memset(memory, 0xCD, sizeof memory);
  CpuState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  cpu.ram = memory;
  cpu.ram_size = sizeof memory;
  // Removes the A press that the key 9 test left on port 3.
  std::memset(&pads[1], 0, 3 * sizeof pads[1]);
  pads[1].buttons = PAD_BUTTON_A;
  pads[2].buttons = PAD_BUTTON_START;
  for (int port = 1; port <= 3; ++port) pads[port].connected = 1;
  pads[0] = first;

  // The mask has one bit per connected port, with port 0 in the top bit, so four connected pads
  // give 0xF0000000.
  SELF_TEST_CHECK(70, input_store_pad_status(&cpu, 0x80000010u, pads) == 0xF0000000u,
                  "input_store_pad_status(&cpu,0x80000010u,pads)==0xF0000000u");
  SELF_TEST_CHECK(71, mem_read16(&cpu, 0x80000010u) == PAD_BUTTON_Y, "mem_read16(&cpu,0x80000010u)==PAD_BUTTON_Y");
  // Bytes 2 and 3 of a status hold the stick axes; -42 is stored as 214.
  SELF_TEST_CHECK(72, memory[18] == static_cast<u8>(-42) && memory[19] == 100,
                  "memory[18]==(u8)-42 && memory[19]==100");
  // Port 1 starts at 16 + 12 = 28, which is 0x1C. Byte 8 of its status, memory[36], is expected to
  // be 255 while A is pressed; the next check expects 0 there for Start.
  SELF_TEST_CHECK(73, mem_read16(&cpu, 0x8000001Cu) == PAD_BUTTON_A && memory[36] == 255,
                  "mem_read16(&cpu,0x8000001Cu)==PAD_BUTTON_A && memory[36]==255");
  SELF_TEST_CHECK(74, mem_read16(&cpu, 0x80000028u) == PAD_BUTTON_START && memory[48] == 0,
                  "mem_read16(&cpu,0x80000028u)==PAD_BUTTON_START && memory[48]==0");
  for (int i = 0; i < 16; ++i)
    SELF_TEST_CHECK(75, memory[i] == 0xCD && memory[64 + i] == 0xCD, "memory[i]==0xCD && memory[64+i]==0xCD");

  pads[2].connected = 0;
  // With port 2 disconnected its bit drops out: binary 1101 in the top four bits is 0xD.
  SELF_TEST_CHECK(77, input_store_pad_status(&cpu, 0x80000010u, pads) == 0xD0000000u,
                  "input_store_pad_status(&cpu,0x80000010u,pads)==0xD0000000u");
  // The disconnected port's status, bytes 40 to 51, is cleared except for byte 10, which holds
  // 255, or -1 as a signed byte. This also shows that the earlier Start press is gone.
  for (int i = 40; i < 52; ++i) SELF_TEST_CHECK(78, memory[i] == (i == 50 ? 255 : 0), "memory[i]==(i==50 ? 255:0)");

  u8 before[sizeof memory];
  std::memcpy(before, memory, sizeof memory);
  // From this address 48 bytes would wrap past the end of the 32-bit space. The mask is still
  // returned, although nothing may be stored.
  SELF_TEST_CHECK(80, input_store_pad_status(&cpu, 0xFFFFFFFCu, pads) == 0xD0000000u,
                  "input_store_pad_status(&cpu,0xFFFFFFFCu,pads)==0xD0000000u");
  // Offset 33 plus 48 bytes ends at 81, one past the 80-byte image. The comparison below requires
  // that even the statuses that would fit are not written.
  SELF_TEST_CHECK(81, input_store_pad_status(&cpu, 0x80000021u, pads) == 0xD0000000u,
                  "input_store_pad_status(&cpu,0x80000021u,pads)==0xD0000000u");
  SELF_TEST_CHECK(82, !std::memcmp(before, memory, sizeof(memory)), "!memcmp(before,memory,sizeof(memory))");

  std::printf(
      "[Keyboard multiplayer] 7/8/9 and keypad: independent A/Start, release/focus, four guest statuses and bounds "
      "equal\n");
  return 0;
}

int generated_float_contracts() {
  std::printf("[Generated float mappings] experimental adapter compiled out\n");
  return 0;
}

int fp_guard_contracts() {
  // The second and third values have the floating-point bit 0x2000 set and must pass; 0 and 0x9032
  // must raise the exception.
  static constexpr u32 kMsrValues[4] = {0, 0x2000, 0xB032, 0x9032};
  constexpr u32 kPc = 0x8024BC48u;
  for (u32 msr : kMsrValues) {
    CpuState fast;
    std::memset(&fast, 0, sizeof fast);
    fast.msr = msr;
    fast.pc = kPc;
    // A non-zero pattern lets the whole-state comparison notice if the guard disturbs this
    // register.
    fast.fpscr = 0x12345678u;
    CpuState original = fast;
    const bool expected = (msr & MSR_FP) != 0;
    if (!expected) {
      // Builds the state expected after the exception: srr0 keeps the faulting address and srr1
      // the masked old msr. For 0x9032, srr1 is 0x9032, the new msr is 0x1000 and pc is 0x800.
      original.srr0 = kPc;
      original.srr1 = msr & 0x87C0FFFFu;
      original.msr = (msr & ~0x0004EF37u) | ((msr & 0x10000u) ? 1u : 0u);
      original.pc = (msr & MSR_IP) ? 0xFFF00800u : 0x800u;
      original.exception = EXC_FP_UNAVAILABLE;
    }
    SELF_TEST_CHECK(607, ppc_fp_available_inline(&fast, kPc) == expected,
                    "ppc_fp_available_inline(&fast,0x8024BC48u)==expected");
    // Comparing the whole structure also proves that an enabled unit leaves every field unchanged.
    SELF_TEST_CHECK(608, std::memcmp(&fast, &original, sizeof(fast)) == 0, "memcmp(&fast,&original,sizeof(fast))==0");
  }
  return 0;
}

u32 s_memory_probe_address = 0;
u32 s_memory_probe_size = 0;

u64 memory_probe_hook(CpuState*, u32 address, u8 size) {
  s_memory_probe_address = address;
  s_memory_probe_size = size;
  // The constant shows that a read reached the hook, and narrower reads keep its low bytes:
  // 0x55667788, 0x7788 or 0x88.
  return 0x1122334455667788ull;
}

u32 journal_bytes = 0;

// Adds up the sizes of reported writes; user must point to a u32.
void journal_write_watch(u32, u32 size, void* user) { *static_cast<u32*>(user) += size; }

int scalar_memory_contracts() {
  u8 ram[32] = {};
  u8 ram2[32] = {};
  CpuState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  cpu.ram = ram;
  cpu.ram_size = sizeof ram;
  cpu.ram2 = ram2;
  cpu.ram2_size = sizeof ram2;
  cpu.mmio_read_fn = memory_probe_hook;

  static constexpr u32 kBases[4] = {0x80000000u, 0xC0000000u, 0x90000000u, 0xD0000000u};
  for (u32 base : kBases) {
    // Bit 28 of the base selects the bank: 0x80000000 and 0xC0000000 reach ram, 0x90000000 and
    // 0xD0000000 reach ram2.
    const u8* backing = (base & 0x10000000u) ? ram2 : ram;
    // Offset 24 is the last place where eight bytes fit in the 32-byte bank, so this tests the
    // upper limit as well as big-endian order.
    mem_write64(&cpu, base + 24, 0x0123456789ABCDEFull);
    SELF_TEST_CHECK(620, backing[24] == 1 && backing[31] == 0xEF, "backing[24]==1 && backing[31]==0xEF");
    SELF_TEST_CHECK(621, mem_read64(&cpu, base + 24) == 0x0123456789ABCDEFull,
                    "mem_read64(&cpu,base+24)==0x0123456789ABCDEFull");
    SELF_TEST_CHECK(622, mem_read32(&cpu, base + 28) == 0x89ABCDEFu, "mem_read32(&cpu,base+28)==0x89ABCDEFu");
    SELF_TEST_CHECK(623, mem_read16(&cpu, base + 30) == 0xCDEF && mem_read8(&cpu, base + 31) == 0xEF,
                    "mem_read16(&cpu,base+30)==0xCDEF && mem_read8(&cpu,base+31)==0xEF");

    // Bytes 29 to 32 run one past the bank. The whole access must go to the hook with its address
    // unchanged, not be split. The next checks overrun by one byte at the other sizes.
    SELF_TEST_CHECK(624, mem_read32(&cpu, base + 29) == 0x55667788u, "mem_read32(&cpu,base+29)==0x55667788u");
    SELF_TEST_CHECK(625, s_memory_probe_address == base + 29 && s_memory_probe_size == 4,
                    "s_memory_probe_address==base+29 && s_memory_probe_size==4");
    SELF_TEST_CHECK(626, mem_read64(&cpu, base + 25) == 0x1122334455667788ull,
                    "mem_read64(&cpu,base+25)==0x1122334455667788ull");
    SELF_TEST_CHECK(627, s_memory_probe_size == 8, "s_memory_probe_size==8");
    SELF_TEST_CHECK(628, mem_read16(&cpu, base + 31) == 0x7788 && s_memory_probe_size == 2,
                    "mem_read16(&cpu,base+31)==0x7788 && s_memory_probe_size==2");
    SELF_TEST_CHECK(629, mem_read8(&cpu, base + 32) == 0x88 && s_memory_probe_size == 1,
                    "mem_read8(&cpu,base+32)==0x88 && s_memory_probe_size==1");
    // A read starting one byte below the base must also go to the hook, although its last three
    // bytes would lie in the bank.
    SELF_TEST_CHECK(630, mem_read32(&cpu, base - 1) == 0x55667788u && s_memory_probe_address == base - 1,
                    "mem_read32(&cpu,base-1)==0x55667788u && s_memory_probe_address==base-1");

    // Unaligned accesses inside the bank must work directly; the furthest, offset 7 with eight
    // bytes, ends at 15.
    for (u32 offset = 1; offset <= 7; ++offset) {
      mem_write64(&cpu, base + offset, 0x13579BDF2468ACE0ull);
      SELF_TEST_CHECK(633, mem_read64(&cpu, base + offset) == 0x13579BDF2468ACE0ull,
                      "mem_read64(&cpu,base+offset)==0x13579BDF2468ACE0ull");
      SELF_TEST_CHECK(634, mem_read32(&cpu, base + offset) == 0x13579BDFu, "mem_read32(&cpu,base+offset)==0x13579BDFu");
      // One byte further in, the pattern 13 57 9B DF reads as 0x579B.
      SELF_TEST_CHECK(635, mem_read16(&cpu, base + offset + 1) == 0x579B, "mem_read16(&cpu,base+offset+1)==0x579B");
      SELF_TEST_CHECK(636, backing[offset] == 0x13 && backing[offset + 7] == 0xE0,
                      "backing[offset]==0x13 && backing[offset+7]==0xE0");
      // Each narrower write overlays the start of the previous one, so its checks must come before
      // the next write.
      mem_write32(&cpu, base + offset, 0xFEDCBA98u);
      SELF_TEST_CHECK(638, mem_read32(&cpu, base + offset) == 0xFEDCBA98u && backing[offset] == 0xFE,
                      "mem_read32(&cpu,base+offset)==0xFEDCBA98u && backing[offset]==0xFE");
      mem_write16(&cpu, base + offset, 0xABCD);
      SELF_TEST_CHECK(640, mem_read16(&cpu, base + offset) == 0xABCD && backing[offset + 1] == 0xCD,
                      "mem_read16(&cpu,base+offset)==0xABCD && backing[offset+1]==0xCD");
    }
  }
  // Addresses belonging to neither bank, here a device register and an unmapped range, must reach
  // the hook unaltered.
  SELF_TEST_CHECK(643, mem_read32(&cpu, 0xCC005000u) == 0x55667788u && s_memory_probe_address == 0xCC005000u,
                  "mem_read32(&cpu,0xCC005000u)==0x55667788u && s_memory_probe_address==0xCC005000u");
  SELF_TEST_CHECK(644, mem_read32(&cpu, 0xE0000000u) == 0x55667788u && s_memory_probe_address == 0xE0000000u,
                  "mem_read32(&cpu,0xE0000000u)==0x55667788u && s_memory_probe_address==0xE0000000u");
  return 0;
}
