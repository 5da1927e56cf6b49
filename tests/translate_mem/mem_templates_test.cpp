// Load/store and system templates, run through the translated fixture in
// guest/mem.S. Every slow-path call is recorded (effective address, value,
// instruction address) by wrapping the accessors' entry stubs at link time.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cpu/chain_credit.h"
#include "cpu/exceptions.h"
#include "cpu/host_features.h"
#include "cpu/mem.h"
#include "recompiled/recompiled.h"
#include "shared/bytes.h"

namespace {

struct StubCall {
  bool write;
  int size;
  u32 ea;
  u64 value;
  u32 pc;
  u32 gpr[32];  // the record's registers as the stub found them
  u32 cr, xer;
};
std::vector<StubCall> g_stubs;
void record_stub(const CpuState* cpu, bool write, int size, u32 ea, u64 value, u32 pc) {
  g_stubs.push_back({write, size, ea, value, pc, {}, cpu->cr, cpu->xer});
  std::memcpy(g_stubs.back().gpr, cpu->gpr, sizeof cpu->gpr);
}
// Called by the 32-bit read stub before the real stub, as an I/O handler
// would run there.
void (*g_on_read32)(CpuState*) = nullptr;

}  // namespace

// The stubs have C++ linkage, so the wrapped symbols are the mangled names.
extern "C" {
u8 __real__Z12mem_read8_pcP8CpuStatejj(CpuState*, u32, u32);
u8 __wrap__Z12mem_read8_pcP8CpuStatejj(CpuState* cpu, u32 ea, u32 pc) {
  record_stub(cpu, false, 1, ea, 0, pc);
  return __real__Z12mem_read8_pcP8CpuStatejj(cpu, ea, pc);
}
u16 __real__Z13mem_read16_pcP8CpuStatejj(CpuState*, u32, u32);
u16 __wrap__Z13mem_read16_pcP8CpuStatejj(CpuState* cpu, u32 ea, u32 pc) {
  record_stub(cpu, false, 2, ea, 0, pc);
  return __real__Z13mem_read16_pcP8CpuStatejj(cpu, ea, pc);
}
u32 __real__Z13mem_read32_pcP8CpuStatejj(CpuState*, u32, u32);
u32 __wrap__Z13mem_read32_pcP8CpuStatejj(CpuState* cpu, u32 ea, u32 pc) {
  record_stub(cpu, false, 4, ea, 0, pc);
  if (g_on_read32) g_on_read32(cpu);
  return __real__Z13mem_read32_pcP8CpuStatejj(cpu, ea, pc);
}
u64 __real__Z13mem_read64_pcP8CpuStatejj(CpuState*, u32, u32);
u64 __wrap__Z13mem_read64_pcP8CpuStatejj(CpuState* cpu, u32 ea, u32 pc) {
  record_stub(cpu, false, 8, ea, 0, pc);
  return __real__Z13mem_read64_pcP8CpuStatejj(cpu, ea, pc);
}
void __real__Z13mem_write8_pcP8CpuStatejjj(CpuState*, u32, u32, u32);
void __wrap__Z13mem_write8_pcP8CpuStatejjj(CpuState* cpu, u32 ea, u32 v, u32 pc) {
  record_stub(cpu, true, 1, ea, v, pc);
  __real__Z13mem_write8_pcP8CpuStatejjj(cpu, ea, v, pc);
}
void __real__Z14mem_write16_pcP8CpuStatejjj(CpuState*, u32, u32, u32);
void __wrap__Z14mem_write16_pcP8CpuStatejjj(CpuState* cpu, u32 ea, u32 v, u32 pc) {
  record_stub(cpu, true, 2, ea, v, pc);
  __real__Z14mem_write16_pcP8CpuStatejjj(cpu, ea, v, pc);
}
void __real__Z14mem_write32_pcP8CpuStatejjj(CpuState*, u32, u32, u32);
void __wrap__Z14mem_write32_pcP8CpuStatejjj(CpuState* cpu, u32 ea, u32 v, u32 pc) {
  record_stub(cpu, true, 4, ea, v, pc);
  __real__Z14mem_write32_pcP8CpuStatejjj(cpu, ea, v, pc);
}
void __real__Z14mem_write64_pcP8CpuStatejmj(CpuState*, u32, u64, u32);
void __wrap__Z14mem_write64_pcP8CpuStatejmj(CpuState* cpu, u32 ea, u64 v, u32 pc) {
  record_stub(cpu, true, 8, ea, v, pc);
  __real__Z14mem_write64_pcP8CpuStatejmj(cpu, ea, v, pc);
}
}

// The OS floating-point context routines belong to the devices; these
// fixtures never switch floating-point contexts.
void os_fpu_context_save(CpuState*, u32) {}
void os_fpu_context_load(CpuState*, u32) {}

namespace {

constexpr u32 kLrOutside = 0x80000000u;  // not in any link set: the dispatcher returns

class MemTemplates : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    g_stubs.clear();
    g_on_read32 = nullptr;
    mem_set_write_watch(nullptr, nullptr);
  }
  void TearDown() override {
    g_on_read32 = nullptr;
    mem_set_write_watch(nullptr, nullptr);
    cpu_release(&cpu);
  }
  // Runs the sequence at pc until it leaves the chunk; returns the budget used.
  s64 run(u32 pc) {
    cpu.pc = pc;
    cpu.lr = kLrOutside;
    cpu.budget = 100000;
    guest_chunk_dispatch_table[guest_chunk_index(pc)](&cpu);
    return 100000 - cpu.budget;
  }
  // run, with what the slow paths print dropped.
  s64 run_quietly(u32 pc) {
    testing::internal::CaptureStderr();
    const s64 used = run(pc);
    testing::internal::GetCapturedStderr();
    return used;
  }
  u32 ram32(u32 a) { return load_be32(cpu.ram + (a - GC_RAM_BASE)); }
  CpuState cpu;
};

}  // namespace

namespace {

TEST_F(MemTemplates, RamBoundaryAndSlowPathArguments) {
  struct Row {
    u32 pc, r4;
    bool slow;
    u32 expect_ea;
  } rows[] = {
      {0x80003500, 0x817FFFFC, false, 0},           // lwz: last word of RAM inline
      {0x80003500, 0x817FFFFD, true, 0x817FFFFD},   // lwz: crosses the end
      {0x80003540, 0x81800000, true, 0x81800000},   // lbz: one past RAM
      {0x80003500, 0xC0000010, true, 0xC0000010},   // mirror: passed unchanged
      {0x800035C0, 0xFFFFFFF0, true, 0x00000010},   // wrapped effective address
      {0x80003500, 0x80000002, false, 0},           // misaligned inside RAM
  };
  store_be32(cpu.ram + 0x17FFFFC, 0xA1B2C3D4);
  store_be32(cpu.ram + 0x10, 0x01020304);
  store_be32(cpu.ram + 0x2, 0x55667788);
  for (const Row& r : rows) {
    g_stubs.clear();
    cpu.gpr[4] = r.r4;
    testing::internal::CaptureStderr();
    run(r.pc);
    testing::internal::GetCapturedStderr();
    if (r.slow) {
      ASSERT_EQ(g_stubs.size(), 1u) << std::hex << r.r4;
      EXPECT_EQ(g_stubs[0].ea, r.expect_ea);
      EXPECT_EQ(g_stubs[0].pc, r.pc);
      EXPECT_FALSE(g_stubs[0].write);
    } else {
      EXPECT_TRUE(g_stubs.empty()) << std::hex << r.r4;
    }
  }
  cpu.gpr[4] = 0x817FFFFC;
  run(0x80003500);
  EXPECT_EQ(cpu.gpr[3], 0xA1B2C3D4u);
  cpu.gpr[4] = 0xC0000010;
  run(0x80003500);
  EXPECT_EQ(cpu.gpr[3], 0x01020304u);
  cpu.gpr[4] = 0x80000002;
  run(0x80003500);
  EXPECT_EQ(cpu.gpr[3], 0x55667788u);
}

// The bound is the record's own RAM size, not the 24 MiB of the program's
// record: the self-test runs the translated code on records of 2 and 8 KiB,
// whose accesses past their end must reach the accessors.
TEST_F(MemTemplates, RamBoundaryOfASmallerRecord) {
  constexpr u32 kSmall = 0x2000;
  std::vector<u8> small(kSmall, 0);
  u8* const big = cpu.ram;
  cpu.ram = small.data();
  cpu.ram_size = kSmall;
  store_be32(small.data() + kSmall - 4, 0x0BADF00D);
  constexpr u32 kEnd = GC_RAM_BASE + kSmall;
  struct Row {
    u32 pc, r4, r1;
    bool slow, write;
    u32 expect_ea;
  } rows[] = {
      {0x80003500, kEnd - 4, 0, false, false, 0},            // lwz: last word inline
      {0x80003500, kEnd - 3, 0, true, false, kEnd - 3},      // lwz: crosses the end
      {0x80003540, kEnd - 1, 0, false, false, 0},            // lbz: last byte inline
      {0x80003540, kEnd, 0, true, false, kEnd},              // lbz: one past
      {0x80003640, 0, kEnd - 4 + 112, false, true, 0},       // stwu: last word inline
      {0x80003640, 0, kEnd - 3 + 112, true, true, kEnd - 3}, // stwu: crosses the end
  };
  for (const Row& r : rows) {
    g_stubs.clear();
    cpu.gpr[3] = 0;
    cpu.gpr[4] = r.r4;
    cpu.gpr[1] = r.r1;
    testing::internal::CaptureStderr();
    run(r.pc);
    testing::internal::GetCapturedStderr();
    if (r.slow) {
      ASSERT_EQ(g_stubs.size(), 1u) << std::hex << r.pc << " " << r.expect_ea;
      EXPECT_EQ(g_stubs[0].ea, r.expect_ea);
      EXPECT_EQ(g_stubs[0].write, r.write);
    } else {
      EXPECT_TRUE(g_stubs.empty()) << std::hex << r.pc << " " << r.r4 << " " << r.r1;
    }
  }
  // The inline accesses read and wrote the small RAM itself.
  EXPECT_EQ(small[kSmall - 4], 0x80);  // the last stwu stored the old r1
  cpu.gpr[4] = kEnd - 4;
  run(0x80003500);
  EXPECT_EQ(cpu.gpr[3], kEnd - 4 + 112);
  cpu.ram = big;
  cpu.ram_size = GC_RAM_SIZE;
}

TEST_F(MemTemplates, ZeroBaseIsAConstantAddress) {
  cpu.gpr[0] = 0x80000000;  // must not be used
  cpu.gpr[31] = 0x12345678;
  testing::internal::CaptureStderr();
  run(0x80003580);  // stw r31, 0xDF8(0)
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warn: write32 to unmapped 0x00000DF8\n");
  ASSERT_EQ(g_stubs.size(), 1u);
  EXPECT_EQ(g_stubs[0].ea, 0xDF8u);
  EXPECT_EQ(g_stubs[0].value, 0x12345678u);
  EXPECT_EQ(ram32(0x80000DF8), 0u);
}

TEST_F(MemTemplates, UpdateForms) {
  store_be32(cpu.ram + 0x104, 0xCAFEBABE);
  cpu.gpr[4] = 0x80000100;
  run(0x80003600);  // lwzu r3, 4(r4)
  EXPECT_EQ(cpu.gpr[3], 0xCAFEBABEu);
  EXPECT_EQ(cpu.gpr[4], 0x80000104u);

  cpu.gpr[1] = 0x80400000;
  run(0x80003640);  // stwu r1, -112(r1): stores the old r1
  EXPECT_EQ(ram32(0x803FFF90), 0x80400000u);
  EXPECT_EQ(cpu.gpr[1], 0x803FFF90u);

  // The same through the slow path (reservation held): value read first.
  cpu.reserve_valid = 1;
  cpu.reserve_address = 0x80000000;
  g_stubs.clear();
  run(0x80003640);
  ASSERT_EQ(g_stubs.size(), 1u);
  EXPECT_EQ(g_stubs[0].value, 0x803FFF90u);
  EXPECT_EQ(g_stubs[0].ea, 0x803FFF20u);
  EXPECT_EQ(cpu.gpr[1], 0x803FFF20u);
  EXPECT_EQ(ram32(0x803FFF20), 0x803FFF90u);
}

TEST_F(MemTemplates, LoadAndStoreMultiple) {
  cpu.gpr[1] = 0x80001000;
  store_be32(cpu.ram + 0x1008, 11);
  store_be32(cpu.ram + 0x100C, 12);
  store_be32(cpu.ram + 0x1010, 13);
  run(0x80003680);  // lmw r29, 8(r1)
  EXPECT_EQ(cpu.gpr[29], 11u);
  EXPECT_EQ(cpu.gpr[30], 12u);
  EXPECT_EQ(cpu.gpr[31], 13u);
  EXPECT_TRUE(g_stubs.empty());

  // lmw with r1 among the loaded registers reads the base once.
  cpu.gpr[1] = 0x80001000;
  cpu.pc = 0;
  // stmw with a held reservation: every word goes to the slow path with the
  // instruction's address; the same with a write watch installed.
  cpu.gpr[29] = 0x29;
  cpu.gpr[30] = 0x30;
  cpu.gpr[31] = 0x31;
  for (int mode = 0; mode < 2; ++mode) {
    g_stubs.clear();
    if (mode == 0) {
      cpu.reserve_valid = 1;
      cpu.reserve_address = 0x81000000;
    } else {
      cpu.reserve_valid = 0;
      mem_set_write_watch([](u32, u32, void*) {}, nullptr);
    }
    run(0x800036C0);
    ASSERT_EQ(g_stubs.size(), 3u);
    for (u32 k = 0; k < 3; ++k) {
      EXPECT_EQ(g_stubs[k].ea, 0x80001008u + 4 * k);
      EXPECT_EQ(g_stubs[k].value, 0x29u + (k == 0 ? 0 : k == 1 ? 7 : 8));
      EXPECT_EQ(g_stubs[k].pc, 0x800036C0u);
    }
  }
  EXPECT_EQ(ram32(0x80001010), 0x31u);
}

TEST_F(MemTemplates, ByteReversedAndSignExtendBothPaths) {
  for (int slow = 0; slow < 2; ++slow) {
    const u32 base = slow ? 0xC0002000 : 0x80002000;
    cpu.ram[0x2000] = 0x12;
    cpu.ram[0x2001] = 0x34;
    cpu.gpr[4] = base;
    cpu.gpr[5] = 0;
    g_stubs.clear();
    run(0x80003700);  // lhbrx
    EXPECT_EQ(cpu.gpr[3], 0x3412u);
    EXPECT_EQ(g_stubs.size(), slow ? 1u : 0u);

    cpu.gpr[3] = 0x11223344;
    cpu.gpr[4] = base + 0x10;
    run(0x80003740);  // stwbrx
    EXPECT_EQ(ram32(0x80002010), 0x44332211u);

    cpu.ram[0x2020] = 0x80;
    cpu.ram[0x2021] = 0x00;
    cpu.gpr[4] = base + 0x20;
    run(0x80003780);  // lha r3 / lhz r6
    EXPECT_EQ(cpu.gpr[3], 0xFFFF8000u);
    EXPECT_EQ(cpu.gpr[6], 0x00008000u);
  }
  // lhzux then sthbrx on the updated address.
  cpu.gpr[4] = 0x80002100;
  cpu.gpr[5] = 0x10;
  cpu.ram[0x2110] = 0xAB;
  cpu.ram[0x2111] = 0xCD;
  run(0x80003AC0);
  EXPECT_EQ(cpu.gpr[3], 0xABCDu);
  EXPECT_EQ(cpu.gpr[4], 0x80002110u);
  EXPECT_EQ(cpu.ram[0x2120], 0xCD);
  EXPECT_EQ(cpu.ram[0x2121], 0xAB);
}

TEST_F(MemTemplates, SystemCall) {
  struct Row {
    u32 msr, srr1, new_msr, vector;
  } rows[] = {
      {0x00009032, 0x00009032, 0x00001000, 0x00000C00},
      {0x00019072, 0x00009072, 0x00011041, 0xFFF00C00},
  };
  for (const Row& r : rows) {
    cpu.msr = r.msr;
    cpu.exception = 0;
    chain_links.credit = 3;  // raised inline, it ends the links on credit
    run(0x800037C0);
    EXPECT_EQ(chain_links.credit, 0u);
    EXPECT_EQ(cpu.exception, EXC_SYSCALL);
    EXPECT_EQ(cpu.srr0, 0x800037C4u);
    EXPECT_EQ(cpu.srr1, r.srr1);
    EXPECT_EQ(cpu.msr, r.new_msr);
    EXPECT_EQ(cpu.pc, r.vector);
  }
  EXPECT_TRUE(handle_guest_exception(&cpu));
  EXPECT_EQ(cpu.pc, 0x800037C4u);
  EXPECT_EQ(cpu.exception, 0u);
}

TEST_F(MemTemplates, TimeBaseAndSpecialRegisters) {
  cpu.timebase = 0x0000000123456789ull;
  run(0x80003800);
  EXPECT_EQ(cpu.gpr[5], 0x23456789u);
  EXPECT_EQ(cpu.gpr[6], 0x00000001u);

  cpu.gpr[4] = 0xA0000000;
  run(0x800038C0);  // GQR3, HID2, MSR moves in one block
  EXPECT_EQ(cpu.gqr[3], 0xA0000000u);
  EXPECT_EQ(cpu.gpr[5], 0xA0000000u);
  EXPECT_EQ(cpu.gqr[2], 0u);
  EXPECT_EQ(cpu.gqr[4], 0u);
  EXPECT_EQ(cpu.hid2, 0xA0000000u);
  EXPECT_EQ(cpu.gpr[7], 0xA0000000u);
  EXPECT_EQ(cpu.pc, kLrOutside);  // mtmsr did not leave the block

  cpu.msr = 0;
  cpu.pc = 0;
  cpu.gpr[5] = 99;
  run(0x80003980);  // mfsr r5, 7
  EXPECT_EQ(cpu.gpr[5], 0u);
}

// With no fallback hook installed the fallback instructions raise an
// illegal-instruction program exception at their own address, which shows
// what was handed over.
TEST_F(MemTemplates, FallbackInstructionsLeaveWithTheirAddress) {
  struct Row {
    u32 pc;
    s64 charge;
  } rows[] = {{0x80003900, 0}, {0x80003940, 0}, {0x800039C0, 2}, {0x80003A80, 1}};
  for (const Row& r : rows) {
    cpu.exception = 0;
    EXPECT_EQ(run(r.pc), r.charge) << std::hex << r.pc;
    EXPECT_EQ(cpu.exception, EXC_PROGRAM) << std::hex << r.pc;
    const u32 at = r.pc + 4 * static_cast<u32>(r.charge);
    EXPECT_EQ(cpu.srr0, at) << std::hex << r.pc;
  }
}

TEST_F(MemTemplates, Charges) {
  EXPECT_EQ(run(0x80003A00), 3);  // dcbt + blr
  EXPECT_EQ(run(0x80003A40), 3 + 1 + 1);  // sync, b, blr (the b target is a new block)
  cpu.gpr[4] = 0x80001234;
  cpu.gpr[5] = 0;
  EXPECT_EQ(run(0x80003840), 5 + 1);  // dcbz + blr
}

TEST_F(MemTemplates, Dcbz) {
  std::memset(cpu.ram + 0x1200, 0xFF, 0x60);
  cpu.gpr[4] = 0x80001200;
  cpu.gpr[5] = 0x34;
  run(0x80003840);
  for (u32 a = 0x1200; a < 0x1260; ++a)
    EXPECT_EQ(cpu.ram[a], (a >= 0x1220 && a < 0x1240) ? 0 : 0xFF) << std::hex << a;
  EXPECT_EQ(cpu.gpr[4], 0x80001200u);
  EXPECT_EQ(cpu.gpr[5], 0x34u);
  EXPECT_TRUE(g_stubs.empty());

  // Through the uncached view every word takes the slow path.
  std::memset(cpu.ram + 0x1220, 0xFF, 0x20);
  cpu.gpr[4] = 0xC0001200;
  run(0x80003840);
  EXPECT_EQ(g_stubs.size(), 8u);
  for (u32 a = 0x1220; a < 0x1240; ++a) EXPECT_EQ(cpu.ram[a], 0);

  // The top line of RAM is written inline; the line just below RAM goes
  // whole to the slow path (no wrap into host memory beyond RAM).
  g_stubs.clear();
  std::memset(cpu.ram + cpu.ram_size - 32, 0xFF, 32);
  cpu.gpr[4] = 0x817FFFE0;
  cpu.gpr[5] = 0x1F;
  run(0x80003840);
  EXPECT_TRUE(g_stubs.empty());
  EXPECT_EQ(cpu.ram[cpu.ram_size - 1], 0);
  cpu.gpr[4] = 0x7FFFFFE0;
  cpu.gpr[5] = 0x1C;
  testing::internal::CaptureStderr();
  run(0x80003840);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_stubs.size(), 8u);
  EXPECT_EQ(g_stubs[7].ea, 0x7FFFFFFCu);
}

TEST_F(MemTemplates, RfiToUnalignedAddress) {
  cpu.srr0 = 0x80003103;
  cpu.srr1 = 0x00009032;
  cpu.msr = 0x00001032;
  run(0x80003880);
  EXPECT_EQ(cpu.pc, 0x80003100u);
  EXPECT_EQ(cpu.exception, 0u);
}

TEST_F(MemTemplates, ByteAndHalfStoresWithUpdate) {
  cpu.gpr[3] = 0x12345678;
  cpu.gpr[4] = 0x80003000;
  run(0x80003B00);  // stbu r3,1(r4); sth r3,2(r4)
  EXPECT_EQ(cpu.gpr[4], 0x80003001u);
  EXPECT_EQ(cpu.ram[0x3001], 0x78);
  EXPECT_EQ(cpu.ram[0x3003], 0x56);
  EXPECT_EQ(cpu.ram[0x3004], 0x78);
}

// Generated code keeps registers in locals; a handler that runs during a
// slow-path access must still find the current values in the record, and
// what it changes about the store fast path (the reservation, the write
// watch) must hold for the stores after it.
u32 g_seen_r6 = 0, g_seen_lr = 0;
u32 g_watch_hits = 0;
void count_watch(u32, u32, void*) { ++g_watch_hits; }

TEST_F(MemTemplates, SlowPathHandlerSeesCurrentRegistersAndChangesTheStorePath) {
  // addi r6,r6,5; mflr r7; lwz r3,0(r4) (slow); stw r6,0(r5); stw r6,4(r5)
  const struct {
    const char* what;
    bool reserve_before;
    void (*handler)(CpuState*);
    size_t stubs;      // slow-path calls, the read included
    u32 watch_hits;
  } rows[] = {
      {"handler reads registers", false,
       [](CpuState* c) {
         g_seen_r6 = c->gpr[6];
         g_seen_lr = c->lr;
       },
       1, 0},
      {"handler clears the reservation", true, [](CpuState* c) { c->reserve_valid = 0; }, 1, 0},
      {"reservation held throughout", true, nullptr, 3, 0},
      {"handler installs a write watch", false, [](CpuState*) { mem_set_write_watch(count_watch, nullptr); }, 3, 2},
  };
  g_seen_r6 = g_seen_lr = 0;
  for (const auto& r : rows) {
    g_stubs.clear();
    g_watch_hits = 0;
    mem_set_write_watch(nullptr, nullptr);
    g_on_read32 = r.handler;
    cpu.gpr[4] = 0xC0000010;  // the uncached mirror: always the slow path
    cpu.gpr[5] = 0x80002000;
    cpu.gpr[6] = 10;
    cpu.reserve_valid = r.reserve_before;
    cpu.reserve_address = 0x80009000;  // another line: stores do not break it
    run(0x80003B40);
    EXPECT_EQ(g_stubs.size(), r.stubs) << r.what;
    EXPECT_EQ(g_watch_hits, r.watch_hits) << r.what;
    EXPECT_EQ(ram32(0x80002000), 15u) << r.what;
    EXPECT_EQ(ram32(0x80002004), 15u) << r.what;
  }
  EXPECT_EQ(g_seen_r6, 15u);
  EXPECT_EQ(g_seen_lr, kLrOutside);
}

// The same inside a loop function, which writes its registers back only
// where they can be observed: each pass's slow-path read sees that pass's r6
// and r10 in the record.
std::vector<std::pair<u32, u32>> g_seen_per_pass;

TEST_F(MemTemplates, SlowPathHandlerInsideALoopFunctionSeesCurrentRegisters) {
  g_seen_per_pass.clear();
  g_on_read32 = [](CpuState* c) { g_seen_per_pass.push_back({c->gpr[6], c->gpr[10]}); };
  cpu.gpr[4] = 0xC0000010;
  cpu.gpr[5] = 0x80002000;
  cpu.gpr[6] = 10;
  cpu.gpr[9] = 0;
  run(0x80003B80);
  const std::vector<std::pair<u32, u32>> expected = {{15, 15 ^ 1}, {20, 20 ^ 2}, {25, 25 ^ 3}};
  EXPECT_EQ(g_seen_per_pass, expected);
  EXPECT_EQ(cpu.gpr[6], 25u);
  EXPECT_EQ(cpu.gpr[5], 0x8000200Cu);
  EXPECT_EQ(ram32(0x80002008), 25u);
  EXPECT_EQ(cpu.ctr, 0u);
}

// A floating-point load's slow path inside a loop: the second pass runs in
// the loop's copy, which keeps the registers and the FPSCR in locals, and
// the handler must still see that pass's r6, add result and FPSCR (the
// add's effect is pending in the FPSCR local and must reach the record
// before the call). The two passes differ in r6, f1 and the result class.
struct FpSeen {
  u32 r6, fpscr;
  u64 f1;
  bool operator==(const FpSeen&) const = default;
};
std::vector<FpSeen> g_fp_seen;

TEST_F(MemTemplates, SlowPathHandlerSeesTheFpscrOfInlineArithmetic) {
  g_fp_seen.clear();
  g_on_read32 = [](CpuState* c) { g_fp_seen.push_back({c->gpr[6], c->fpscr, f64_bits(c->fpr[1])}); };
  cpu.msr |= MSR_FP;
  cpu.fpscr = 0;
  cpu.fpr[1] = 1.0;
  cpu.fpr[3] = -0.75;
  cpu.gpr[4] = 0xC0000010;
  cpu.gpr[5] = 0x80002000;
  cpu.gpr[6] = 10;
  store_be32(cpu.ram + 0x10, 0x40490FDBu);
  run(0x80003BC0);
  // Exact results: FR and FI clear, the class positive normal (0.25), then
  // negative normal (-0.5).
  const std::vector<FpSeen> expected = {{15, 0x00004000u, f64_bits(0.25)}, {20, 0x00008000u, f64_bits(-0.5)}};
  EXPECT_EQ(g_fp_seen, expected);
  EXPECT_EQ(cpu.fpscr, 0x00008000u);
  EXPECT_EQ(ram32(0x80002000), 0x40490FDBu);
  EXPECT_EQ(ram32(0x80002004), 20u);
}

// stfiwx stores the low word of the bit pattern as it stands, inline in RAM
// and through the accessor (with the instruction's address) elsewhere.
TEST_F(MemTemplates, StfiwxBothPaths) {
  cpu.msr |= MSR_FP;
  cpu.fpr[1] = bits_f64(0x123456789ABCDEF0ull);
  cpu.gpr[4] = 0xC0000020;
  cpu.gpr[5] = 0x80002000;
  cpu.gpr[6] = 1;
  run(0x80003C00);
  EXPECT_EQ(ram32(0x80002000), 0x9ABCDEF0u);
  EXPECT_EQ(ram32(0x80000020), 0x9ABCDEF0u);
  EXPECT_EQ(ram32(0x80002004), 6u);
  ASSERT_EQ(g_stubs.size(), 1u);
  EXPECT_TRUE(g_stubs[0].write);
  EXPECT_EQ(g_stubs[0].ea, 0xC0000020u);
  EXPECT_EQ(g_stubs[0].value, 0x9ABCDEF0u);
  EXPECT_EQ(g_stubs[0].pc, 0x80003C08u);
}

// A run of accesses off one base tests its span once; wherever the span is
// not all cached RAM (past its end, below its start, wrapped, a range of no
// RAM) or stores may not take RAM, each access behaves as on its own: the
// same slow-path calls in order, each with the registers the instructions
// before it wrote in the record.
TEST_F(MemTemplates, RunOffOneBaseWhereItsSpanIsNotAllRam) {
  // lwz r3,0(r4); addi r8,r3,1; lwz r6,4(r4); stw r8,8(r4); lhz r7,12(r4)
  constexpr u32 kEnd = GC_RAM_BASE + GC_RAM_SIZE;
  constexpr u32 kRun = 0x80003CA0, kUnset = 0xDEADBEEF;
  struct Slow {
    u32 pc;
    bool write;
    u32 ea;
  };
  const struct {
    u32 r4;
    bool reserve, watch;
    std::vector<Slow> slow;
  } rows[] = {
      {0x80001000, false, false, {}},
      {kEnd - 14, false, false, {}},  // the last halfword ends with RAM
      {kEnd - 13, false, false, {{kRun + 16, false, kEnd - 1}}},
      {kEnd - 8, false, false, {{kRun + 12, true, kEnd}, {kRun + 16, false, kEnd + 4}}},
      {kEnd - 4, false, false, {{kRun + 8, false, kEnd}, {kRun + 12, true, kEnd + 4}, {kRun + 16, false, kEnd + 8}}},
      {0x7FFFFFFC, false, false, {{kRun, false, 0x7FFFFFFC}}},  // below RAM, the rest in it
      {0xC0001000, false, false,  // the uncached mirror
       {{kRun, false, 0xC0001000}, {kRun + 8, false, 0xC0001004}, {kRun + 12, true, 0xC0001008},
        {kRun + 16, false, 0xC000100C}}},
      {0xFFFFFFF8, false, false,  // wraps around to 0
       {{kRun, false, 0xFFFFFFF8}, {kRun + 8, false, 0xFFFFFFFC}, {kRun + 12, true, 0}, {kRun + 16, false, 4}}},
      {0x80001000, true, false, {{kRun + 12, true, 0x80001008}}},   // a reservation held
      {0x80001000, false, true, {{kRun + 12, true, 0x80001008}}},   // a write watch
  };
  auto seed = [&] {
    for (u32 k = 0; k < 16; k += 4) {
      store_be32(cpu.ram + 0x1000 + k, 0x11111111u * (k + 1));
      store_be32(cpu.ram + GC_RAM_SIZE - 16 + k, 0x01010101u * (k + 2));
    }
  };
  for (const auto& r : rows) {
    seed();
    g_stubs.clear();
    g_watch_hits = 0;
    mem_set_write_watch(r.watch ? count_watch : nullptr, nullptr);
    cpu.reserve_valid = r.reserve;
    cpu.reserve_address = 0x80009000;
    cpu.gpr[4] = r.r4;
    cpu.gpr[3] = cpu.gpr[6] = cpu.gpr[7] = cpu.gpr[8] = kUnset;
    testing::internal::CaptureStderr();
    run(kRun);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_stubs.size(), r.slow.size()) << std::hex << r.r4;
    for (size_t i = 0; i < r.slow.size(); ++i) {
      const StubCall& c = g_stubs[i];
      EXPECT_EQ(c.pc, r.slow[i].pc) << std::hex << r.r4 << " " << i;
      EXPECT_EQ(c.write, r.slow[i].write) << std::hex << r.r4 << " " << i;
      EXPECT_EQ(c.ea, r.slow[i].ea) << std::hex << r.r4 << " " << i;
      // What the instructions in front of this one wrote, and nothing after.
      EXPECT_EQ(c.gpr[3], c.pc > kRun ? cpu.gpr[3] : kUnset) << std::hex << r.r4 << " " << i;
      EXPECT_EQ(c.gpr[8], c.pc > kRun + 4 ? cpu.gpr[8] : kUnset) << std::hex << r.r4 << " " << i;
      EXPECT_EQ(c.gpr[6], c.pc > kRun + 8 ? cpu.gpr[6] : kUnset) << std::hex << r.r4 << " " << i;
      if (c.write) EXPECT_EQ(c.value, cpu.gpr[8]) << std::hex << r.r4;
    }
    EXPECT_EQ(cpu.gpr[8], cpu.gpr[3] + 1) << std::hex << r.r4;
    EXPECT_EQ(g_watch_hits, r.watch ? 1u : 0u) << std::hex << r.r4;
  }
  mem_set_write_watch(nullptr, nullptr);
  cpu.reserve_valid = 0;
  // The inline run at the end of RAM read and wrote RAM itself.
  g_stubs.clear();
  seed();
  cpu.gpr[4] = kEnd - 14;
  run(kRun);
  EXPECT_TRUE(g_stubs.empty());
  EXPECT_EQ(cpu.gpr[3], 0x02020606u);
  EXPECT_EQ(cpu.gpr[7], 0x0E0Eu);
  EXPECT_EQ(ram32(kEnd - 6), 0x02020607u);
}

// An update form or an addi of the base moves it by a constant inside a
// run: the addresses after it count from the moved base.
TEST_F(MemTemplates, RunWhoseBaseMovesOnTheWay) {
  // stw r27,8(r5); stw r28,12(r5); stwu r29,16(r5); stw r30,8(r5); addi r5,r5,4; stb r31,11(r5)
  constexpr u32 kEnd = GC_RAM_BASE + GC_RAM_SIZE;
  constexpr u32 kRun = 0x80003C80;
  const struct {
    u32 r5;
    std::vector<std::pair<u32, u32>> slow;  // pc, ea
  } rows[] = {
      {0x80002000, {}},
      {kEnd - 20, {{kRun + 12, kEnd + 4}, {kRun + 20, kEnd + 11}}},
      {kEnd - 16, {{kRun + 8, kEnd}, {kRun + 12, kEnd + 8}, {kRun + 20, kEnd + 15}}},
      {kEnd - 32, {}},  // the last byte ends with RAM
  };
  for (int g = 27; g < 32; ++g) cpu.gpr[g] = 0x27272727u + static_cast<u32>(g - 27) * 0x01010101u;
  for (const auto& r : rows) {
    g_stubs.clear();
    cpu.gpr[5] = r.r5;
    testing::internal::CaptureStderr();
    run(kRun);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cpu.gpr[5], r.r5 + 20) << std::hex << r.r5;
    ASSERT_EQ(g_stubs.size(), r.slow.size()) << std::hex << r.r5;
    for (size_t i = 0; i < r.slow.size(); ++i) {
      const u32 pc = g_stubs[i].pc;
      EXPECT_EQ(pc, r.slow[i].first) << std::hex << r.r5 << " " << i;
      EXPECT_EQ(g_stubs[i].ea, r.slow[i].second) << std::hex << r.r5 << " " << i;
      EXPECT_EQ(g_stubs[i].gpr[5], r.r5 + (pc > kRun + 16 ? 20 : pc > kRun + 8 ? 16 : 0)) << std::hex << r.r5 << " " << i;
    }
  }
  EXPECT_EQ(ram32(kEnd - 8), 0x2A2A2A2Au);
  EXPECT_EQ(cpu.ram[GC_RAM_SIZE - 1], 0x2B);
  EXPECT_EQ(ram32(0x80002008), 0x27272727u);
  EXPECT_EQ(ram32(0x8000200C), 0x28282828u);
  EXPECT_EQ(ram32(0x80002010), 0x29292929u);
  EXPECT_EQ(ram32(0x80002018), 0x2A2A2A2Au);
  EXPECT_EQ(cpu.ram[0x201F], 0x2B);
}

// A run may hold a block's first slot that a branch before the run enters:
// the run's copy charges that block as the slots do, and the way in from the
// branch runs the slots. RAM (the copy) and the uncached mirror (the slots)
// use the same budget and give the same registers.
TEST_F(MemTemplates, RunHoldingABlockEntryChargesItOnce) {
  // 3 passes of: cmpwi r6,0; beq 2f; lwz r3,0(r4); 2: lwz r7,4(r4); add r10,r10,r7
  store_be32(cpu.ram + 0x1000, 7);
  store_be32(cpu.ram + 0x1004, 5);
  for (const u32 r6 : {0u, 1u}) {
    s64 used[2];
    for (int mirror = 0; mirror < 2; ++mirror) {
      g_stubs.clear();
      cpu.gpr[3] = 0;
      cpu.gpr[4] = mirror ? 0xC0001000 : 0x80001000;
      cpu.gpr[6] = r6;
      cpu.gpr[10] = 1;
      used[mirror] = run(0x80003CC0);
      EXPECT_EQ(cpu.gpr[10], 16u) << r6 << " " << mirror;
      EXPECT_EQ(cpu.gpr[3], r6 ? 7u : 0u) << r6 << " " << mirror;
      EXPECT_EQ(g_stubs.size(), mirror ? 3u * (r6 ? 2 : 1) : 0u) << r6;
    }
    EXPECT_EQ(used[0], used[1]) << r6;
  }
}

// A run goes on across carries, a record form, compares (the last one's
// branch behind the run) and a read of CR: wherever its span is not all
// RAM, each access behaves as on its own, its slow path finding in the
// record CR and XER's carry as the instructions in front of it left them;
// the copy in RAM and the slots in the uncached mirror give the same
// registers for the same budget.
TEST_F(MemTemplates, RunAcrossCarriesRecordFormsAndCompares) {
  // lwz r3,0(r4); addic r8,r3,1; lwz r6,4(r4); add. r9,r6,r3; stw r8,8(r4);
  // cmpw cr1,r6,r3; adde r10,r6,r6; lwz r7,12(r4); mfcr r11; cmpw cr1,r3,r6;
  // stw r11,16(r4); bgt cr1,1f; li r12,7; 1:
  constexpr u32 kEnd = GC_RAM_BASE + GC_RAM_SIZE;
  constexpr u32 kRun = 0x80003D00;
  constexpr u32 kCr0Eq = 0x20000000u, kCr1Gt = 0x04000000u, kCr1Lt = 0x08000000u, kCa = 0x20000000u;
  const struct {
    u32 r4;
    std::vector<u32> slow;  // the pcs of the slow-path accesses, in order
  } rows[] = {
      {0x80001000, {}},
      {kEnd - 20, {}},  // the last word ends with RAM
      {kEnd - 19, {kRun + 40}},
      {kEnd - 12, {kRun + 28, kRun + 40}},
      {0xC0001000, {kRun, kRun + 8, kRun + 16, kRun + 28, kRun + 40}},  // the uncached mirror
  };
  std::map<u32, s64> used;  // the budget used from each base
  for (const auto& r : rows) {
    // r3 = -1 (addic carries), r6 = 1: r9 = 0 (EQ), r6 > r3 (GT), r10 = 3 (no carry).
    const u32 at = r.r4 & 0x01FFFFFFu;
    const bool whole = at + 20 <= GC_RAM_SIZE;  // every access reaches RAM, the copy's or the mirror's
    store_be32(cpu.ram + at, 0xFFFFFFFFu);
    store_be32(cpu.ram + at + 4, 1u);
    if (whole) store_be32(cpu.ram + at + 12, 0x12345678u);
    g_stubs.clear();
    cpu.gpr[4] = r.r4;
    cpu.gpr[9] = 0xDEADBEEFu;
    cpu.gpr[12] = 0;
    cpu.cr = 0;
    cpu.xer = 0;
    used[r.r4] = run_quietly(kRun);
    ASSERT_EQ(g_stubs.size(), r.slow.size()) << std::hex << r.r4;
    for (size_t i = 0; i < r.slow.size(); ++i) {
      const StubCall& c = g_stubs[i];
      EXPECT_EQ(c.pc, r.slow[i]) << std::hex << r.r4 << " " << i;
      EXPECT_EQ(c.cr & 0xF0000000u, c.pc > kRun + 12 ? kCr0Eq : 0u) << std::hex << r.r4 << " " << c.pc;
      EXPECT_EQ(c.cr & 0x0F000000u, c.pc > kRun + 36 ? kCr1Lt : c.pc > kRun + 20 ? kCr1Gt : 0u)
          << std::hex << r.r4 << " " << c.pc;
      EXPECT_EQ(c.xer & kCa, c.pc > kRun + 4 && c.pc <= kRun + 24 ? kCa : 0u) << std::hex << r.r4 << " " << c.pc;
      EXPECT_EQ(c.gpr[9], c.pc > kRun + 12 ? 0u : 0xDEADBEEFu) << std::hex << r.r4 << " " << c.pc;
      if (c.pc == kRun + 40) EXPECT_EQ(c.value, kCr0Eq | kCr1Gt) << std::hex << r.r4;
    }
    EXPECT_EQ(cpu.cr, kCr0Eq | kCr1Lt) << std::hex << r.r4;
    EXPECT_EQ(cpu.gpr[12], 7u) << std::hex << r.r4;
    EXPECT_EQ(cpu.xer & kCa, 0u) << std::hex << r.r4;
    EXPECT_EQ(cpu.gpr[8], 0u) << std::hex << r.r4;
    EXPECT_EQ(cpu.gpr[10], 3u) << std::hex << r.r4;
    EXPECT_EQ(cpu.gpr[11], kCr0Eq | kCr1Gt) << std::hex << r.r4;
    EXPECT_EQ(load_be32(cpu.ram + at + 8), 0u) << std::hex << r.r4;
    if (!whole) continue;
    EXPECT_EQ(cpu.gpr[7], 0x12345678u) << std::hex << r.r4;
    EXPECT_EQ(load_be32(cpu.ram + at + 16), kCr0Eq | kCr1Gt) << std::hex << r.r4;
  }
  EXPECT_EQ(used[0x80001000u], used[0xC0001000u]);
}

// A run across the start of a window (in a large body): the copy in RAM
// and the slots through the uncached mirror write the same registers and
// memory for the same budget, the carry passing from the first window's
// writer to the second's reader; where only the access behind the window
// start leaves RAM, it alone takes its slow path.
TEST_F(MemTemplates, RunAcrossAWindowStart) {
  // lwz r3,0(r4); addic r8,r3,1; lwz r6,4(r4); stw r8,8(r4);
  // 0x80003D80: adde r10,r6,r6; lwz r7,12(r4); stw r10,16(r4)
  constexpr u32 kEnd = GC_RAM_BASE + GC_RAM_SIZE;
  constexpr u32 kRun = 0x80003D70, kUnset = 0xDEADBEEF;
  const struct {
    u32 r4;
    std::vector<u32> slow;  // the pcs of the slow-path accesses, in order
  } rows[] = {
      {0x80001000, {}},
      {kEnd - 16, {0x80003D88}},
      {0xC0001000, {kRun, kRun + 8, kRun + 12, 0x80003D84, 0x80003D88}},
  };
  std::map<u32, s64> used;  // the budget used from each base
  for (const auto& r : rows) {
    const u32 at = r.r4 & 0x01FFFFFFu;
    store_be32(cpu.ram + at, 0xFFFFFFFFu);
    store_be32(cpu.ram + at + 4, 1u);
    store_be32(cpu.ram + at + 12, 0x12345678u);
    g_stubs.clear();
    cpu.gpr[4] = r.r4;
    cpu.gpr[7] = cpu.gpr[10] = kUnset;
    cpu.xer = 0;
    used[r.r4] = run_quietly(kRun);
    ASSERT_EQ(g_stubs.size(), r.slow.size()) << std::hex << r.r4;
    for (size_t i = 0; i < r.slow.size(); ++i) {
      EXPECT_EQ(g_stubs[i].pc, r.slow[i]) << std::hex << r.r4 << " " << i;
      EXPECT_EQ(g_stubs[i].xer & 0x20000000u, g_stubs[i].pc > kRun + 4 && g_stubs[i].pc < 0x80003D84 ? 0x20000000u : 0u)
          << std::hex << r.r4 << " " << g_stubs[i].pc;
    }
    EXPECT_EQ(cpu.gpr[8], 0u) << std::hex << r.r4;
    EXPECT_EQ(cpu.gpr[10], 3u) << std::hex << r.r4;
    EXPECT_EQ(cpu.gpr[7], 0x12345678u) << std::hex << r.r4;
    EXPECT_EQ(cpu.xer & 0x20000000u, 0u) << std::hex << r.r4;
    EXPECT_EQ(load_be32(cpu.ram + at + 8), 0u) << std::hex << r.r4;
    if (at + 20 <= GC_RAM_SIZE) EXPECT_EQ(load_be32(cpu.ram + at + 16), 3u) << std::hex << r.r4;
  }
  EXPECT_EQ(used[0x80001000u], used[0xC0001000u]);
}

// The start-up check of the translated code: code compiled to use MOVBE is
// refused, with one line naming the instruction and the way out, where the
// processor lacks it; code compiled without it runs anywhere.
TEST(GuestCodeHostCheck, MovbeCodeOnlyWhereTheProcessorHasIt) {
  host_movbe_test_force_absent(true);
  testing::internal::CaptureStderr();
  const bool runs_without = guest_code_runs_here();
  const std::string said = testing::internal::GetCapturedStderr();
  host_movbe_test_force_absent(false);
  EXPECT_EQ(runs_without, !guest_code_uses_movbe);
  if (guest_code_uses_movbe) {
    EXPECT_NE(said.find("MOVBE"), std::string::npos) << said;
    EXPECT_NE(said.find("-DKORVANE_HOST_MOVBE=off"), std::string::npos) << said;
  } else {
    EXPECT_EQ(said, "");
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(guest_code_runs_here(), !guest_code_uses_movbe || host_movbe_available());
  testing::internal::GetCapturedStderr();
}

}  // namespace
