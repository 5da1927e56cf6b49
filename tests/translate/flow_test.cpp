// Block functions, chunk dispatchers and the tables, through the translated
// control-flow fixture guest/flow.S (addresses are those of the fixture).
#include "cpu/exceptions.h"
#include "tests/translate/translate_test_util.h"
#include "tools/translate/ir/program.h"
#include "tools/translate/output/translate.h"

namespace {

using Flow = GuestFixture;

// ------------------------------------------------------------ tables

TEST_F(Flow, BlockTableLayoutAndNullEntries) {
  for (u32 i = 0; i < kBlockTableSize; ++i) {
    const bool null_slot = i >= 8 && (i - 8) % 130 == 129;
    EXPECT_EQ(guest_block_table[i] == nullptr, null_slot) << i;
  }
  EXPECT_EQ(guest_block_table_index(0x80003480u), 7u);
  EXPECT_EQ(guest_block_table_index(0x800034BCu), 7u);
  EXPECT_EQ(guest_block_table_index(0x800034C0u), 8u);
  EXPECT_EQ(guest_block_table_index(0x80007480u), 136u);
  EXPECT_EQ(guest_block_table_index(0x800074C0u), 138u);
  EXPECT_EQ(guest_block_table_index(0x802DF4C0u), 23798u);
  EXPECT_EQ(guest_block_table_index(0x802E133Cu), 23859u);
  for (u32 k = 0; k < kChunkCount; ++k) {
    ASSERT_NE(guest_chunk_dispatch_table[k], nullptr);
    EXPECT_EQ(guest_chunk_dispatch_table[k], guest_chunk_dispatch_table_ref[k]);
  }
}

TEST_F(Flow, TableEntriesServeTheirWindows) {
  u32 next = 0;
  // Entry 7: the init chunk's last half window; its add falls off the chunk.
  cpu.gpr[12] = 21;
  guest_block_table[7](&cpu, 0x800034BCu, &next);
  EXPECT_EQ(cpu.gpr[12], 42u);
  EXPECT_EQ(cpu.pc, 0x800034C0u);
  EXPECT_EQ(next, 0u);
  // Entry 8: chunk 0's first half window.
  cpu.lr = 0x80001000u;
  guest_block_table[8](&cpu, 0x800034C0u, &next);
  EXPECT_EQ(cpu.gpr[3], 1u);
  EXPECT_EQ(next, 1u);
  // Entry 136: chunk 0's last half window; entry 137 after it is null.
  next = 0;
  cpu.budget = 10;
  guest_block_table[136](&cpu, 0x800074BCu, &next);
  EXPECT_EQ(next, 0x80005008u);
  EXPECT_EQ(cpu.lr, 0x800074C0u);
  EXPECT_EQ(guest_block_table[137], nullptr);
  // Entry 138: chunk 1's first half window, without code.
  next = 0;
  guest_block_table[138](&cpu, 0x800074C0u, &next);
  EXPECT_EQ(next, 0x80007500u);
  // Entries 23,798 and 23,859: chunk 183's first and last half windows.
  next = 0;
  guest_block_table[23798](&cpu, 0x802DF4C0u, &next);
  EXPECT_EQ(next, 0x802DF500u);
  next = 0;
  guest_block_table[23859](&cpu, 0x802E133Cu, &next);
  EXPECT_EQ(cpu.gpr[3], 2u);
  EXPECT_EQ(cpu.pc, 0x802E1340u);
  EXPECT_EQ(next, 0u);
}

TEST_F(Flow, DispatchersRejectAddressesOutsideTheirChunk) {
  struct Case {
    ChunkDispatcherFn fn;
    u32 pc;
  };
  const Case cases[] = {
      {init_chunk_dispatcher, 0x800034C0u},
      {init_chunk_dispatcher, 0x80003102u},
      {init_chunk_dispatcher, 0x800030FCu},
      {guest_chunk_dispatch_table[0], 0x800074C0u},
      {guest_chunk_dispatch_table[0], 0x800034BCu},
      {guest_chunk_dispatch_table[0], 0x800034C2u},
      {guest_chunk_dispatch_table[183], 0x802E1340u},
  };
  for (const Case& c : cases) {
    cpu.pc = c.pc;
    const CpuState before = cpu;
    c.fn(&cpu);
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0) << std::hex << c.pc;
  }
  // 0x800034BC belongs to the init chunk, 0x800034C0 to chunk 0.
  cpu.pc = 0x800034BCu;
  cpu.gpr[12] = 1;
  init_chunk_dispatcher(&cpu);
  EXPECT_EQ(cpu.gpr[12], 2u);
  EXPECT_EQ(cpu.pc, 0x800034C0u);
  cpu.pc = 0x800034C0u;
  cpu.lr = 0x80001000u;
  guest_chunk_dispatch_table[0](&cpu);
  EXPECT_EQ(cpu.gpr[3], 1u);
  EXPECT_EQ(cpu.pc, 0x80001000u);
}

// A chunk without code (the fixture has code in chunks 0, 1 and 183 only):
// its dispatcher runs from any slot to the chunk's end and refuses an
// address outside the chunk; its windows' table entries go on with the next
// window, the last one past the chunk's end.
TEST_F(Flow, ChunksWithoutCodeRunToTheirEnd) {
  struct Case {
    u32 chunk, pc, pc_after;  // pc_after == pc: the record is left as it was
  };
  const Case cases[] = {
      {2, 0x8000B4C0u, 0x8000F4C0u},   {50, 0x800CD000u, 0x800CF4C0u}, {182, 0x802DF4BCu, 0x802DF4C0u},
      {50, 0x800CF4C0u, 0x800CF4C0u},  {50, 0x800CB4BCu, 0x800CB4BCu}, {50, 0x800CD002u, 0x800CD002u},
  };
  for (const Case& c : cases) {
    cpu.pc = c.pc;
    cpu.budget = -1000;
    CpuState expect = cpu;
    expect.pc = c.pc_after;
    guest_chunk_dispatch_table[c.chunk](&cpu);
    EXPECT_EQ(std::memcmp(&expect, &cpu, sizeof cpu), 0) << c.chunk << " " << std::hex << c.pc;
  }
  const u32 start = 0x800CB4C0u;  // chunk 50
  u32 next = 0;
  block_at(start)(&cpu, start + 8, &next);
  EXPECT_EQ(next, 0x800CB500u);
  next = 0;
  cpu.pc = 0;
  block_at(start + 0x3FFC)(&cpu, start + 0x3FFC, &next);
  EXPECT_EQ(next, 0u);
  EXPECT_EQ(cpu.pc, start + 0x4000);
  next = 0;
  block_at(start)(&cpu, start + 0x4000, &next);  // outside the chunk
  EXPECT_EQ(next, 0u);
}

// ------------------------------------------------------------ block entry

TEST_F(Flow, EntryOutsideTheWindowChangesNothing) {
  for (u32 pc : {0x80003180u, 0x800030FCu, 0x80003102u, 0x80003101u}) {
    const CpuState before = cpu;
    u32 next = 0;
    block_at(0x80003100u)(&cpu, pc, &next);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0) << std::hex << pc;
  }
}

TEST_F(Flow, EntryMidBlockRunsOnWithoutACharge) {
  cpu.budget = 1000;
  EXPECT_EQ(call_block(0x8000310Cu), 0x80003300u);  // fourth slot, then bl forward to another window
  EXPECT_EQ(cpu.gpr[3], 0u);
  EXPECT_EQ(cpu.gpr[4], 3u);
  EXPECT_EQ(cpu.lr, 0x8000311Cu);
  EXPECT_EQ(cpu.budget, 1000);
  // From the leader the whole block of 7 instructions is charged.
  EXPECT_EQ(call_block(0x80003100u), 0x80003300u);
  EXPECT_EQ(cpu.gpr[3], 3u);
  EXPECT_EQ(cpu.budget, 993);
  // A window start that is not a leader charges nothing either.
  cpu.budget = 50;
  EXPECT_EQ(call_block(0x80003200u), 0x80003128u);
  EXPECT_EQ(cpu.budget, 50);
}

TEST_F(Flow, InWindowCallRunsOnInTheSameCall) {
  cpu.budget = 0;
  EXPECT_EQ(call_block(0x80003120u), 1u);  // bl 0x80003128; addi; blr
  EXPECT_EQ(cpu.lr, 0x80003124u);
  EXPECT_EQ(cpu.pc, 0x80003124u);
  EXPECT_EQ(cpu.gpr[5], 0u);
  EXPECT_EQ(cpu.gpr[6], 1u);
  EXPECT_EQ(cpu.budget, -3);
}

TEST_F(Flow, FallThroughAtWindowAndChunkEnd) {
  cpu.gpr[10] = 5;
  EXPECT_EQ(call_block(0x8000317Cu), 0x80003180u);
  EXPECT_EQ(cpu.gpr[10], 10u);
  // Entry 138's window holds no text word: it shares the code that runs next
  // (TableEntriesServeTheirWindows). A zero word of the text section is no
  // instruction: entering there raises the program exception at once,
  // without a charge.
  cpu.budget = 100;
  cpu.msr = MSR_FP | MSR_EE;
  EXPECT_EQ(call_block(0x80003154u), 0u);
  EXPECT_EQ(cpu.gpr[10], 10u);
  EXPECT_EQ(cpu.exception, EXC_PROGRAM);
  EXPECT_EQ(cpu.srr0, 0x80003154u);
  EXPECT_EQ(cpu.pc, 0x700u);
  EXPECT_EQ(cpu.budget, 100);
  cpu.exception = 0;
  // Chunk 1's last slot falls through to chunk 2 through cpu.pc.
  cpu.gpr[9] = 3;
  EXPECT_EQ(call_block(0x8000B4BCu), 0u);
  EXPECT_EQ(cpu.gpr[9], 6u);
  EXPECT_EQ(cpu.pc, 0x8000B4C0u);
}

TEST_F(Flow, TextWordThatIsNoInstructionRaisesWhereItIsReached) {
  // addi; .long 0; addi; blr: the first addi runs, the word raises the
  // illegal-instruction program exception at its own address.
  cpu.msr = MSR_FP | MSR_EE | MSR_IP;
  cpu.budget = 100;
  cpu.gpr[3] = 0;
  cpu.pc = 0x80007700u;
  dispatch();
  EXPECT_EQ(cpu.gpr[3], 1u);
  EXPECT_EQ(cpu.exception, EXC_PROGRAM);
  EXPECT_EQ(cpu.program_cause, PROGRAM_ILLEGAL);
  EXPECT_EQ(cpu.srr0, 0x80007704u);
  EXPECT_EQ(cpu.srr1, ((MSR_FP | MSR_EE | MSR_IP) & 0x87C0FFFFu) | PROGRAM_ILLEGAL);
  EXPECT_EQ(cpu.pc, 0xFFF00700u);
  // The charges stay those of the code: the leader charges addi, addi, blr.
  EXPECT_EQ(cpu.budget, 97);
  // Code after the word still runs when entered there.
  cpu.exception = 0;
  cpu.lr = 0x80001000u;
  EXPECT_EQ(call_block(0x80007708u), 1u);
  EXPECT_EQ(cpu.gpr[3], 2u);
  EXPECT_EQ(cpu.pc, 0x80001000u);
}

TEST_F(Flow, BackwardBranchTestsTheBudget) {
  struct Case {
    s64 start;
    u32 passes;
    s64 end;
  };
  // The loop at 0x80003144 charges 3 per pass and tests at its blt.
  for (const Case& c : {Case{-252, 2, -258}, Case{-253, 1, -256}}) {
    cpu.gpr[9] = 0;
    cpu.budget = c.start;
    EXPECT_EQ(call_block(0x80003144u), 0u);
    EXPECT_EQ(cpu.gpr[9], c.passes);
    EXPECT_EQ(cpu.pc, 0x80003144u);
    EXPECT_EQ(cpu.budget, c.end);
  }
  // Backward bl to another window of the chunk: lr first, then the test.
  cpu.budget = -256;
  EXPECT_EQ(call_block(0x80003200u), 0u);
  EXPECT_EQ(cpu.lr, 0x80003204u);
  EXPECT_EQ(cpu.pc, 0x80003128u);
  cpu.budget = -255;
  cpu.pc = 0;
  EXPECT_EQ(call_block(0x80003200u), 0x80003128u);
  EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(Flow, ForwardContinuationIgnoresTheBudget) {
  cpu.budget = -100000;
  EXPECT_EQ(call_block(0x80003118u), 0x80003300u);
  // The dispatcher follows it: 0x80003300 runs, then its blr stops on the budget.
  cpu.pc = 0x80003118u;
  init_chunk_dispatcher(&cpu);
  EXPECT_EQ(cpu.gpr[11], 1u);
  EXPECT_EQ(cpu.pc, 0x8000311Cu);
}

TEST_F(Flow, RegisterBranches) {
  cpu.lr = 0x80012347u;
  EXPECT_EQ(call_block(0x8000312Cu), 1u);
  EXPECT_EQ(cpu.pc, 0x80012344u);
  cpu.lr = 0x80004001u;
  EXPECT_EQ(call_block(0x80003130u), 1u);  // blrl reads the old lr first
  EXPECT_EQ(cpu.pc, 0x80004000u);
  EXPECT_EQ(cpu.lr, 0x80003134u);
  cpu.ctr = 0x80005003u;
  EXPECT_EQ(call_block(0x80005004u), 0u);  // bctr leaves even into its own window
  EXPECT_EQ(cpu.pc, 0x80005000u);
}

TEST_F(Flow, BdnzDecrementsBeforeTesting) {
  cpu.ctr = 1;
  cpu.budget = 0;
  EXPECT_EQ(call_block(0x80003138u), 0u);  // falls through, runs to the self-loop at 0x80003150
  EXPECT_EQ(cpu.ctr, 0u);
  EXPECT_EQ(cpu.gpr[7], 1u);
  EXPECT_EQ(cpu.pc, 0x80003150u);
  cpu.ctr = 0;
  cpu.gpr[7] = 0;
  cpu.gpr[8] = 0;
  call_block(0x80003138u);
  EXPECT_EQ(cpu.ctr, 0xFFFFFFFFu);
  EXPECT_EQ(cpu.gpr[7], 0u);
  EXPECT_EQ(cpu.gpr[8], 1u);
}

// ------------------------------------------------------------ dispatcher

TEST_F(Flow, LinkSetReturnsFollowOnlyWhileTheBudgetLasts) {
  cpu.lr = 0x8000311Cu;  // a return address of the init chunk
  cpu.budget = -255;
  cpu.pc = 0x8000312Cu;
  init_chunk_dispatcher(&cpu);
  EXPECT_EQ(cpu.pc, 0x80297F28u);  // followed; 0x8000311C's bl then leaves the chunk
  EXPECT_EQ(cpu.lr, 0x80003120u);
  cpu.lr = 0x8000311Cu;
  cpu.budget = -256;
  cpu.pc = 0x8000312Cu;
  init_chunk_dispatcher(&cpu);
  EXPECT_EQ(cpu.pc, 0x8000311Cu);
  // A function entry is not a return address.
  cpu.lr = 0x80003128u;
  cpu.budget = 1000;
  cpu.pc = 0x8000312Cu;
  init_chunk_dispatcher(&cpu);
  EXPECT_EQ(cpu.pc, 0x80003128u);
  EXPECT_EQ(cpu.gpr[6], 0u);
}

TEST_F(Flow, CallInTheChunksLastSlotReturnsToTheRuntime) {
  cpu.budget = 1000;
  cpu.pc = 0x800074BCu;
  guest_chunk_dispatch_table[0](&cpu);
  EXPECT_EQ(cpu.lr, 0x800074C0u);
  EXPECT_EQ(cpu.pc, 0x800074C0u);
}

TEST_F(Flow, SpinLoopStopsWithinOnePassOfTheThreshold) {
  cpu.budget = 768;
  cpu.pc = 0x80003500u;
  guest_chunk_dispatch_table[0](&cpu);
  EXPECT_EQ(cpu.pc, 0x80003500u);
  EXPECT_LE(cpu.budget, -256);
  EXPECT_GT(cpu.budget, -256 - 2);
}

// ------------------------------------------------------------ charges

TEST_F(Flow, ChargesAreMadeAtLeadersOnly) {
  cpu.gpr[1] = 0x80100000u;  // the loads and stores of the example blocks hit RAM
  cpu.gpr[6] = 0x80100100u;
  cpu.budget = 0;
  call_block(0x80005100u);  // lwz ... blr: 16 units, charged before the first instruction
  EXPECT_EQ(cpu.budget, -16);
  cpu.budget = 0;
  call_block(0x80005200u);
  EXPECT_EQ(cpu.budget, -50);
  // The fallback instruction is charged nothing; the sync after it 3.
  cpu.budget = 0;
  EXPECT_EQ(call_block(0x80005300u), 0u);
  EXPECT_EQ(cpu.budget, 0);
  ASSERT_EQ(g_fallback_log.calls.size(), 1u);
  EXPECT_EQ(g_fallback_log.calls[0].second, 0x80005300u);
  EXPECT_EQ(cpu.pc, 0x80005304u);
  call_block(0x80005304u);
  EXPECT_EQ(cpu.budget, -3);
}

TEST(FlowAnalysis, ChargesLinkSetsAndTimeBaseWaits) {
  const std::vector<u8> dol = read_file(KORVANE_FLOW_DOL);
  kt::Program p;
  std::string err;
  ASSERT_TRUE(kt::program_load_dol(dol.data(), dol.size(), &p, &err)) << err;
  kt::program_analyse(&p, kt::template_traits, kt::LoopPolicy::Default);
  auto charge = [&](u32 a) { return p.charge[kt::slot_of(a)]; };
  auto leader = [&](u32 a) { return p.leader[kt::slot_of(a)] != 0; };
  EXPECT_EQ(charge(0x80005100u), 16u);
  EXPECT_EQ(charge(0x80005200u), 50u);
  EXPECT_EQ(charge(0x80005304u), 3u);
  EXPECT_EQ(charge(0x80006000u), 41u);  // divw 40 + blr
  EXPECT_TRUE(p.fallback[kt::slot_of(0x80005300u)]);
  EXPECT_EQ(p.units[kt::slot_of(0x80005300u)], 0u);
  EXPECT_EQ(p.units[kt::slot_of(0x80005400u)], 11u);  // lmw of one register
  EXPECT_EQ(p.units[kt::slot_of(0x80005500u)], 11u);  // lmw of 29
  EXPECT_TRUE(leader(0x80005304u));  // after a fallback
  EXPECT_TRUE(leader(0x8000530Cu));
  EXPECT_FALSE(leader(0x8000310Cu));
  EXPECT_TRUE(leader(0x8000317Cu));  // first code after fill that follows a branch
  const std::vector<u32> init_links = {0x8000311Cu, 0x80003120u, 0x80003124u, 0x80003134u, 0x80003204u};
  EXPECT_EQ(p.link_sets[0], init_links);
  EXPECT_TRUE(p.link_sets[1].empty());  // the bl in chunk 0's last slot adds nothing
  // The blt after mftb is a time-base wait and never a loop candidate.
  EXPECT_TRUE(p.tb_wait[kt::slot_of(0x8000760Cu)]);
  for (const kt::LoopInfo& l : p.qualifying_loops) EXPECT_NE(l.back_edge, 0x8000760Cu);
  ASSERT_EQ(p.loops.size(), 1u);
  EXPECT_EQ(p.loops[0].head, 0x80007500u);
  EXPECT_EQ(p.loops[0].charge, 7u);
}

// ------------------------------------------------------------ loops, waits

TEST_F(Flow, LoopFunctionRunsOnePassWhenTheBudgetIsSpent) {
  cpu.gpr[8] = 100;
  cpu.budget = -1000;
  EXPECT_EQ(call_block(0x80007500u), 0u);
  EXPECT_EQ(cpu.gpr[3], 1u);
  EXPECT_EQ(cpu.pc, 0x80007500u);
  EXPECT_EQ(cpu.budget, -1007);
  // A pass that ends the loop goes on at the exit (blr, 1 unit) in the same call.
  cpu.gpr[3] = 99;
  cpu.lr = 0x80001000u;
  EXPECT_EQ(call_block(0x80007500u), 1u);
  EXPECT_EQ(cpu.gpr[3], 100u);
  EXPECT_EQ(cpu.pc, 0x80001000u);
  EXPECT_EQ(cpu.budget, -1015);
  // Entering in the middle runs the body to the back edge, then the loop function.
  cpu.gpr[3] = 0;
  cpu.budget = 100000;
  EXPECT_EQ(call_block(0x80007504u), 1u);
  EXPECT_EQ(cpu.gpr[3], 100u);
  EXPECT_EQ(cpu.budget, 100000 - 100 * 7 - 1);  // the partial first pass is not charged
}

TEST_F(Flow, TimeBaseWaitReturnsEveryPass) {
  // mftb; subf; cmplwi; blt back: 4 units a pass, and every taken pass
  // leaves the dispatcher even with plenty of budget left.
  cpu.budget = 100000;
  cpu.timebase = 10;
  cpu.gpr[5] = 0;
  for (int pass = 1; pass <= 3; ++pass) {
    cpu.pc = 0x80007600u;
    guest_chunk_dispatch_table[1](&cpu);
    EXPECT_EQ(cpu.pc, 0x80007600u);
    EXPECT_EQ(cpu.budget, 100000 - 4 * pass);
    EXPECT_EQ(cpu.gpr[3], 10u);
  }
  // Entered after the read, the back edge still leaves without a test.
  EXPECT_EQ(call_block(0x80007604u), 0u);
  EXPECT_EQ(cpu.pc, 0x80007600u);
  // Once the time base has moved on, the loop falls through to its blr.
  cpu.timebase = 500;
  cpu.lr = 0x80001000u;
  EXPECT_EQ(call_block(0x80007600u), 1u);
  EXPECT_EQ(cpu.pc, 0x80001000u);
}

}  // namespace
