// The CPU core's sources of a chain refusal revoke the link credit as they
// make their change: the device router (fence), the fallback hook (fence,
// and a redispatch for its cache shortcuts) and every exception raiser,
// including the routines generated code calls that raise, and every write
// of the MSR that switches interrupts off. A write-gather store and an rfi
// that leaves interrupts on leave the credit alone (the pipe decides for
// itself).
#include <gtest/gtest.h>

#include <functional>

#include "cpu/chain_credit.h"
#include "cpu/exceptions.h"
#include "cpu/fallback.h"
#include "cpu/locked_cache.h"
#include "cpu/mmio.h"
#include "cpu/spr.h"
#include "tests/mmio/device_doubles.h"

namespace {

constexpr u32 kPc = 0x80004000u;
constexpr u32 kDcbt = (31u << 26) | 0x22Cu | 3u << 16;
constexpr u32 kMfsprSprg0 = 0x7C7042A6u;

class CreditSources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    cpu.msr = MSR_EE | MSR_FP | MSR_ME;
    cpu.fallback_fn = fallback_instruction_hook;
    locked_cache_reset();
    spr_test_reset();
    chain_links_test_reset();
    chain_links.fence = &host_thread_state()->fence;
  }
  void TearDown() override {
    chain_links_test_reset();
    host_thread_state_reset();
    dispatch_continue = 0;
    cpu_release(&cpu);
  }

  CpuState cpu;
};

TEST_F(CreditSources, EachSourceZeroesTheCredit) {
  struct Case {
    const char* name;
    std::function<void(CpuState*)> act;
    bool revokes;
  } cases[] = {
      {"device register read", [](CpuState* c) { mmio_read(c, 0xCC003000u, 4); }, true},
      {"device register write", [](CpuState* c) { mmio_write(c, 0xCC006C00u, 1, 4); }, true},
      {"physical RAM alias write", [](CpuState* c) { mmio_write(c, 0x00001000u, 1, 4); }, true},
      {"write-gather store", [](CpuState* c) { mmio_write(c, 0xCC008000u, 0x61, 1); }, false},
      {"fallback: special register", [](CpuState* c) { fallback_instruction_hook(c, kMfsprSprg0, kPc); }, true},
      {"fallback: cache shortcut", [](CpuState* c) { fallback_instruction_hook(c, kDcbt, kPc); }, true},
      {"program", [](CpuState* c) { ppc_raise_program(c, PROGRAM_TRAP, kPc); }, true},
      {"alignment", [](CpuState* c) { ppc_raise_alignment(c, 0x80000001u, kPc); }, true},
      {"system call", [](CpuState* c) { ppc_raise_system_call(c, kPc + 4); }, true},
      {"machine check", [](CpuState* c) { ppc_raise_machine_check(c, kPc); }, true},
      {"floating point unavailable", [](CpuState* c) {
         c->msr &= ~MSR_FP;
         ppc_fp_available(c, kPc);
       }, true},
      {"unhandled instruction without a hook", [](CpuState* c) {
         c->fallback_fn = nullptr;
         ppc_unhandled_instruction(c, kMfsprSprg0, kPc);
       }, true},
      {"mftb of another register", [](CpuState* c) { ppc_mftb(c, 270, kPc); }, true},
      {"quantized access of a reserved type", [](CpuState* c) { ppc_psq_check_access(c, 2, 0x80001000u, kPc); }, true},
      {"dcbz_l without the locked cache", [](CpuState* c) { ppc_dcbz_l(c, 0xE0000000u, kPc); }, true},
      {"rfi in user mode", [](CpuState* c) {
         c->msr |= MSR_PR;
         ppc_rfi(c, kPc);
       }, true},
      {"rfi, interrupts on", [](CpuState* c) {
         c->srr0 = kPc;
         c->srr1 = MSR_EE;
         ppc_rfi(c, kPc);
       }, false},
      {"rfi, interrupts off", [](CpuState* c) {
         c->srr0 = kPc;
         c->srr1 = 0;
         ppc_rfi(c, kPc);
       }, true},
      {"system call return, interrupts off", [](CpuState* c) {
         c->exception = EXC_SYSCALL;
         c->srr1 = 0;
         handle_guest_exception(c);
       }, true},
      {"mtmsr, interrupts on", [](CpuState* c) { cpu_write_msr(c, MSR_EE | MSR_FP); }, false},
      {"mtmsr, interrupts off", [](CpuState* c) { cpu_write_msr(c, MSR_FP); }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    host_thread_state_reset();
    dispatch_continue = 0;
    cpu.exception = 0;
    cpu.msr = MSR_EE | MSR_FP | MSR_ME;
    chain_links.credit = 5;
    k.act(&cpu);
    EXPECT_EQ(chain_links.credit, k.revokes ? 0u : 5u);
    if (!k.revokes) {
      EXPECT_TRUE(chain_credit_consistent(&cpu));
    }
  }
}

}  // namespace
