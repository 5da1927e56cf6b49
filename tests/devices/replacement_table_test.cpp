// The replacement table: the disc-read acceptance bounds, the data-range
// guard, the null-call paths, the widescreen fix, the pad reads, the Lua
// error report and the guest-text output.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "cpu/chain_credit.h"
#include "tests/devices/devices_fixture.h"

namespace {

constexpr u32 kDiscRead = 0x802B92B0;
constexpr u32 kCaller = 0x80123450;

class ReplacementTable : public DevicesTest {
 protected:
  // Enters the table as a jump to pc would. True means the call was handled and cpu.pc says where
  // to go on; false leaves the translated code at pc to run.
  bool call(u32 pc) {
    cpu.pc = pc;
    return hle_replacement_call(&cpu, pc);
  }
  // Loads r3 to r7 with block, destination, length, disc offset and callback. r3 is also the
  // result register, so the arguments have to be loaded again before each read.
  void disc_args(u32 block, u32 dst, u32 len) {
    cpu.gpr[3] = block;
    cpu.gpr[4] = dst;
    cpu.gpr[5] = len;
    cpu.gpr[6] = 0x1234560;
    cpu.gpr[7] = 0x802B6C5C;
    cpu.lr = kCaller;
  }
};

TEST_F(ReplacementTable, TableIsSortedAndHoldsItsAddresses) {
  // An assertion rather than an expectation, because the index 75 below relies on the count.
  ASSERT_EQ(hle_replacement_address_count(), 76u);
  // The strict comparison rules out duplicates as well as disorder.
  for (u32 i = 1; i < hle_replacement_address_count(); ++i)
    EXPECT_LT(hle_replacement_address(i - 1), hle_replacement_address(i));
  EXPECT_EQ(hle_replacement_address(0), 0u);
  EXPECT_EQ(hle_replacement_address(75), kHleCallbackSentinel);
}

TEST_F(ReplacementTable, DiscReadAcceptanceBounds) {
  struct Case {
    const char* what;
    u32 block, dst, len;
    bool accepted;
  };
  // A read is accepted when both the destination range and the 48-byte block lie inside RAM. In
  // the wrapping row, 0x80002000 + 0xFFFFF000 is 0x80001000 in 32 bits, which looks like an end
  // inside RAM, so a check on the 32-bit sum alone would let it through.
  const Case cases[] = {
      {"destination ends exactly at the end of RAM", 0x80001000, kRamEnd - 0x100, 0x100, true},
      {"one byte more", 0x80001000, kRamEnd - 0x100, 0x101, false},
      {"empty read at the very end", 0x80001000, kRamEnd, 0, true},
      {"destination past the end", 0x80001000, kRamEnd + 4, 0, false},
      {"destination below RAM", 0x80001000, 0x7FFFFFF0, 0x10, false},
      {"length wraps 32 bits", 0x80001000, 0x80002000, 0xFFFFF000, false},
      {"block with its 48 bytes at the end", kRamEnd - 0x30, 0x80002000, 0x20, true},
      {"block one byte short", kRamEnd - 0x2F, 0x80002000, 0x20, false},
      {"block uncached view", 0xC0001000, 0x80002000, 0x20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts the call count at zero for each row, so that dvd_calls is 1 or 0 for this read alone.
    doubles = SubsystemDoubles{};
    disc_args(c.block, c.dst, c.len);
    stdout_of([&] { EXPECT_TRUE(call(kDiscRead)); });
    // A refused read is still a handled call: it returns to the caller with 0 in r3, and the
    // translated routine does not run.
    EXPECT_EQ(cpu.pc, kCaller);
    EXPECT_EQ(cpu.gpr[3], c.accepted ? 1u : 0u);
    EXPECT_EQ(doubles.dvd_calls, c.accepted ? 1u : 0u);
  }
}

TEST_F(ReplacementTable, AcceptedDiscReadQueuesAndFillsTheCommandBlock) {
  const u32 block = 0x80001000;
  // A pattern that is neither zero nor a written value separates the words the call sets to zero
  // (+28 and +32) from those it leaves alone (+0 and +36).
  for (u32 i = 0; i < 48; i += 4) wr(block + i, 0xEEEEEEEE);
  disc_args(block, 0x80400000, 0x8000);
  const std::string out = stdout_of([&] { EXPECT_TRUE(call(kDiscRead)); });
  EXPECT_EQ(doubles.dvd_block, block);
  EXPECT_EQ(doubles.dvd_dst, 0x80400000u);
  EXPECT_EQ(doubles.dvd_len, 0x8000u);
  EXPECT_EQ(doubles.dvd_offset, 0x1234560u);
  EXPECT_EQ(doubles.dvd_callback, 0x802B6C5Cu);
  EXPECT_FALSE(doubles.dvd_raw);
  EXPECT_EQ(rd(block + 0), 0xEEEEEEEEu);  // untouched
  EXPECT_EQ(rd(block + 8), 1u);
  EXPECT_EQ(rd(block + 12), 1u);
  EXPECT_EQ(rd(block + 16), 0x1234560u);
  EXPECT_EQ(rd(block + 20), 0x8000u);
  EXPECT_EQ(rd(block + 24), 0x80400000u);
  EXPECT_EQ(rd(block + 28), 0u);
  EXPECT_EQ(rd(block + 32), 0u);
  EXPECT_EQ(rd(block + 36), 0xEEEEEEEEu);
  EXPECT_EQ(rd(block + 40), 0x802B6C5Cu);
  // The offset is printed in hex and the length in decimal, so 0x8000 appears as 32768.
  EXPECT_EQ(out, "[DVD queued #1] off=01234560 len=32768 callback=802B6C5C\n");
  EXPECT_EQ(cpu.gpr[3], 1u);
}

TEST_F(ReplacementTable, DiscReadRefusedWhenTheCallbackRingIsFull) {
  // Takes every slot of the ring, leaving no room for the callback of another read.
  for (u32 i = 0; i < kHleCallbackRingSize; ++i) ASSERT_TRUE(hle_callbacks_enqueue(0x80003000, i, 0));
  disc_args(0x80001000, 0x80400000, 0x20);
  EXPECT_TRUE(call(kDiscRead));
  EXPECT_EQ(cpu.gpr[3], 0u);
  // The refusal comes before the drive queue is asked, so no read is started whose callback could
  // not be queued.
  EXPECT_EQ(doubles.dvd_calls, 0u);
  EXPECT_EQ(rd(0x80001000 + 8), 0u);  // block untouched
}

TEST_F(ReplacementTable, DiscReadRefusedByAFullDriveQueueIsLoggedRateLimited) {
  // Here the table passes its own checks and the queue says no; the 16 pending reads are what the
  // log line reports.
  doubles.dvd_accept = false;
  doubles.dvd_pending = 16;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 200; ++i) {
    disc_args(0x80001000, 0x80400000, 0x20);
    call(kDiscRead);
    ASSERT_EQ(cpu.gpr[3], 0u);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[DVD refused #"), 5 + 2);  // first five, then #100 and #200
  EXPECT_NE(err.find("[DVD refused #200] 16 reads in flight"), std::string::npos);
  EXPECT_EQ(rd(0x80001000 + 8), 0u);

  // Any other refusal of the queue says nothing.
  doubles.dvd_pending = 3;
  ::testing::internal::CaptureStderr();
  disc_args(0x80001000, 0x80400000, 0x20);
  call(kDiscRead);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ReplacementTable, DataRangeGuardEdges) {
  struct Case {
    u32 pc;
    bool guarded;
  };
  // The guarded range runs from 0x80359200 to 0x803FFFFF inclusive; the other two rows are the
  // word just below it and the first address after it.
  for (const Case c : {Case{0x803591FC, false}, Case{0x80359200, true}, Case{0x803FFFFF, true},
                       Case{0x80400000, false}}) {
    SCOPED_TRACE(c.pc);
    cpu.lr = kCaller;
    const std::string out = stdout_of([&] { EXPECT_EQ(call(c.pc), c.guarded); });
    // A guarded call goes back to lr; an unguarded one leaves pc alone for the translated code.
    EXPECT_EQ(cpu.pc, c.guarded ? kCaller : c.pc);
    EXPECT_EQ(out.find("[GUARD BSS Call #") == 0, c.guarded);
  }
  // Only the first ten are printed.
  const std::string out = stdout_of([&] {
    for (int i = 0; i < 20; ++i) call(0x80360000);
  });
  // The print count carries over from the rows above: two guarded calls were printed there, so 10
  // - 2 = 8 remain and the last line is #10.
  EXPECT_EQ(count_of(out, "[GUARD BSS Call #"), 8);
  EXPECT_NE(out.find("[GUARD BSS Call #10] Evitando salto para dados em 0x80360000! Retornando para LR=0x80123450\n"),
            std::string::npos);
}

TEST_F(ReplacementTable, NullCallPaths) {
  const u32 sp = 0x80010000, caller_sp = 0x80010100;
  struct Case {
    const char* what;
    u32 lr;
    u32 back_chain;   // word at r1
    u32 caller_lr;    // word at back_chain + 4
    bool handled;
    u32 pc, r1;
  };
  // With lr zero, the call returns through the caller's frame: r1 becomes the back chain and pc
  // the lr saved at its +4, and a zero in either one declines. With lr set, pc becomes lr and r1
  // stays, except that 0x801CE024 goes on at 0x801CE05C.
  const Case cases[] = {
      {"unwinds through the back chain", 0, caller_sp, 0x80200000, true, 0x80200000, caller_sp},
      {"zero back chain declines", 0, 0, 0, false, 0, sp},
      {"zero saved lr declines", 0, caller_sp, 0, false, 0, sp},
      {"inside the vector reserve", 0x8002FBD0, 0, 0, true, 0x8002FBD0, sp},
      {"end of the vector reserve", 0x8002FD00, 0, 0, true, 0x8002FD00, sp},
      {"null node callback", 0x801CE024, 0, 0, true, 0x801CE05C, sp},
      {"anything else returns", 0x80123450, 0, 0, true, 0x80123450, sp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restarts the dump numbering, so that each row expects #1 and none meets the dump limit.
    replacement_test_reset();
    cpu.gpr[1] = sp;
    cpu.lr = c.lr;
    // Both stack words are written for every row, zeros included, so nothing is left over from the
    // row before.
    wr(sp, c.back_chain);
    wr(caller_sp + 4, c.caller_lr);
    const std::string out = stdout_of([&] { EXPECT_EQ(call(0), c.handled); });
    if (c.handled) {
      EXPECT_EQ(cpu.pc, c.pc);
    }
    // Checked for declined calls too: giving up on the unwind must leave the stack pointer where
    // it was.
    EXPECT_EQ(cpu.gpr[1], c.r1);
    EXPECT_EQ(count_of(out, "[DISPATCH 0 #1] Address 0 jumped to!"), 1);
  }
}

TEST_F(ReplacementTable, DeclinedNullCallDumpsOnceAcrossTheDispatcherRetry) {
  cpu.gpr[1] = 0x80010000;
  cpu.lr = 0;
  wr(0x80010000, 0);
  // Through the dispatcher: 0 declines, the retry at 0x80000000 declines too
  // and nothing has code there.
  const std::string out = stdout_of([&] { EXPECT_EQ(dispatch_guest_pc(&cpu, 0), 0); });
  // The dispatcher asks the table twice, for 0 and then for 0x80000000, yet the two declines count
  // as one event and give one dump.
  EXPECT_EQ(count_of(out, "[DISPATCH 0 #"), 1);
  EXPECT_EQ(count_of(out, "Attempting stack unwind: caller_sp=0x00000000 caller_lr=0x00000000"), 1);
  // A new call dumps again.
  const std::string again = stdout_of([&] { dispatch_guest_pc(&cpu, 0); });
  EXPECT_EQ(count_of(again, "[DISPATCH 0 #2]"), 1);
}

TEST_F(ReplacementTable, NullCallDumpLayoutAndLimit) {
  cpu.gpr[1] = 0x80010000;
  cpu.gpr[12] = 0x12;
  cpu.gpr[31] = 0x80020008;
  cpu.lr = 0x80123450;
  for (u32 i = 0; i < 8; ++i) wr(0x80010000 + 4 * i, 0x100 + i);
  // The dump around r31 starts 8 bytes below it, so with r31 at 0x80020008 the first word shown is
  // the one at 0x80020000.
  for (u32 i = 0; i < 7; ++i) wr(0x80020000 + 4 * i, 0x200 + i);
  const std::string out = stdout_of([&] { call(0x80000000); });
  EXPECT_EQ(out,
            "[DISPATCH 0 #1] Address 0 jumped to! LR=0x80123450 r1=0x80010000 r12=0x00000012 r31=0x80020008\n"
            "  Stack at r1 (0x80010000): +0: 0x00000100 +4: 0x00000101 +8: 0x00000102 +12: 0x00000103 +16: "
            "0x00000104 +20: 0x00000105 +24: 0x00000106 +28: 0x00000107\n"
            "  Memory at r31 (0x80020008): [-8]: 0x00000200 [-4]: 0x00000201 [+0]: 0x00000202 [+4]: 0x00000203 "
            "[+8]: 0x00000204 [+12]: 0x00000205 [+16]: 0x00000206\n");
  const std::string later = stdout_of([&] {
    for (int i = 0; i < 10; ++i) call(0);
  });
  // Five dumps are allowed in all; the call above used the first, which leaves four for these ten
  // calls.
  EXPECT_EQ(count_of(later, "Address 0 jumped to!"), 4);
}

TEST_F(ReplacementTable, WidescreenWidensBothArgumentsOnlyAt16By9) {
  const u32 pc = 0x80249858;
  cpu.fpr[1] = 3.0;
  cpu.fpr[2] = -0.75;
  // Differs from both arguments, so the checks can tell whether the second half of each pair was
  // rewritten along with the first.
  cpu.ps1[1] = cpu.ps1[2] = 7.0;
  EXPECT_FALSE(call(pc));
  EXPECT_EQ(cpu.fpr[1], 3.0);
  EXPECT_EQ(cpu.fpr[2], -0.75);
  EXPECT_EQ(cpu.ps1[1], 7.0);

  hle_set_aspect_ratio(1);
  // Still declined after the change: the fix only alters the arguments, and the translated routine
  // then runs with them at the same pc.
  EXPECT_FALSE(call(pc));
  // The factor is 4/3 rounded to single precision, written out in full because the comparison is
  // exact.
  EXPECT_EQ(cpu.fpr[1], 3.0 * 1.3333333730697632);
  EXPECT_EQ(cpu.fpr[2], -0.75 * 1.3333333730697632);
  EXPECT_EQ(cpu.ps1[1], cpu.fpr[1]);
  EXPECT_EQ(cpu.ps1[2], cpu.fpr[2]);
  EXPECT_EQ(cpu.pc, pc);
}

TEST_F(ReplacementTable, PadReadsTakeTheJobSnapshotElseTheHostPads) {
  HostPadState snapshot[4] = {};
  snapshot[1].buttons = 0x0100;
  doubles.pad_mask = 0xC0000000;
  // Two entry points share this behaviour; both are run with a snapshot and without one.
  for (u32 pc : {0x802D78E8u, 0x802D7CB4u}) {
    SCOPED_TRACE(pc);
    host_thread_state()->pad_snapshot = snapshot;
    cpu.gpr[3] = 0x80005000;
    cpu.lr = kCaller;
    stdout_of([&] { EXPECT_TRUE(call(pc)); });
    // Compares pointers: what matters is which array was handed on, not what it holds.
    EXPECT_EQ(doubles.pads_seen, snapshot);
    EXPECT_EQ(doubles.pad_address, 0x80005000u);
    EXPECT_EQ(cpu.gpr[3], 0xC0000000u);
    EXPECT_EQ(cpu.pc, kCaller);

    // Null selects the host pads again, and it also removes the pointer to the local array before
    // that goes out of scope.
    host_thread_state()->pad_snapshot = nullptr;
    stdout_of([&] { EXPECT_TRUE(call(pc)); });
    EXPECT_EQ(doubles.pads_seen, host_pads);
  }
}

TEST_F(ReplacementTable, PadReadLogFirstThreeThenEverySixtiethWithButtons) {
  cpu.lr = kCaller;
  // Calls 60 and 120 fall on the interval, but with no button held they stay silent, so only the
  // first three are logged.
  const std::string idle = stdout_of([&] {
    for (int i = 0; i < 120; ++i) call(0x802D78E8);
  });
  EXPECT_EQ(count_of(idle, "[HLE PADRead"), 3);
  host_pads[2].buttons = 0x1000;
  const std::string pressed = stdout_of([&] {
    // The count goes on from 120, so these are calls 121 to 180, and only #180 is a multiple of
    // sixty.
    for (int i = 0; i < 60; ++i) call(0x802D78E8);
  });
  EXPECT_EQ(pressed, "[HLE PADRead 0x802D78E8 #180] mask=00000000 buttons=0000/0000/1000/0000 caller=80123450\n");
}

TEST_F(ReplacementTable, OsReportEscapesAndBoundsTheGuestText) {
  // The %s has to come out as text and not be taken as a format. Control characters are escaped,
  // the tab as \x09 and the newline as \n, and the report then adds a line end of its own.
  const char text[] = "score\t100%s\n\x01";
  std::memcpy(cpu.ram + 0x3000, text, sizeof text);
  cpu.gpr[3] = 0x80003000;
  std::string out = stdout_of([&] { EXPECT_FALSE(call(0x802C06BC)); });
  EXPECT_EQ(out, "[OSReport 0x802C06BC] score\\x09100%s\\n\\x01\n");

  // At most 255 bytes, and never past the end of RAM.
  std::memset(cpu.ram + 0x4000, 'a', 400);
  // None of the 400 bytes needs an escape, so the 255 characters expected are 255 guest bytes.
  cpu.gpr[3] = 0x80004000;
  out = stdout_of([&] { call(0x802C06BC); });
  EXPECT_EQ(out, "[OSReport 0x802C06BC] " + std::string(255, 'a') + "\n");
  // The text has no terminator here; the end of RAM alone has to stop the read.
  std::memset(cpu.ram + GC_RAM_SIZE - 3, 'z', 3);
  cpu.gpr[3] = kRamEnd - 3;
  out = stdout_of([&] { call(0x802C06BC); });
  EXPECT_EQ(out, "[OSReport 0x802C06BC] zzz\n");
  // Starting at the end of RAM leaves no byte to read, and then even the prefix is not printed.
  cpu.gpr[3] = kRamEnd;
  EXPECT_EQ(stdout_of([&] { call(0x802C06BC); }), "");
}

TEST_F(ReplacementTable, OsPanicWalksTheStack) {
  std::memcpy(cpu.ram + 0x3000, "main.c", 7);
  std::memcpy(cpu.ram + 0x3100, "bad", 4);
  cpu.gpr[3] = 0x80003000;
  cpu.gpr[4] = 42;
  cpu.gpr[5] = 0x80003100;
  cpu.gpr[1] = 0x80010000;
  cpu.lr = kCaller;
  // Each frame holds its back chain at +0 and its saved lr at +4. The second frame is still
  // printed before its chain, which points to itself, stops the walk.
  wr(0x80010000, 0x80010040);
  wr(0x80010004, 0x11);
  wr(0x80010040, 0x80010040);  // a back chain that does not move up ends the walk
  wr(0x80010044, 0x22);
  // The panic is reported and then declined, so the translated routine still runs.
  const std::string out = stdout_of([&] { EXPECT_FALSE(call(0x802C075C)); });
  EXPECT_EQ(out,
            "\n====================================================================\n"
            "OSPanic interceptado: bad (linha 42)\n"
            "[OSPanic 0x802C075C] File: 'main.c' | Line: 42 | Msg: 'bad' (caller=0x80123450)\n"
            "--- CALLSTACK TRACE ---\n"
            "  Frame #0: SP=0x80010000 LR=0x00000011\n"
            "  Frame #1: SP=0x80010040 LR=0x00000022\n"
            "====================================================================\n\n");
}

TEST_F(ReplacementTable, CardAndKernelEntriesAndTheFence) {
  cpu.lr = kCaller;
  EXPECT_TRUE(call(0x802AB138));
  EXPECT_TRUE(call(0x802AD51C));
  // Each card entry passes its own address on, which is how one card routine can tell the calls
  // apart.
  EXPECT_EQ(doubles.card_pcs, (std::vector<u32>{0x802AB138, 0x802AD51C}));

  // The redispatch and the fence both end the links on credit.
  dispatch_continue = 0;
  chain_links.credit = 3;
  // A declined kernel call leaves both the redispatch flag and the credit as they were; the
  // accepted one below sets the flag and takes the credit to 0.
  EXPECT_FALSE(call(0x8029D888));  // the kernel declines: translated code runs
  EXPECT_EQ(dispatch_continue, 0);
  EXPECT_EQ(chain_links.credit, 3u);
  doubles.floor_accepts = true;
  EXPECT_TRUE(call(0x8029D888));
  EXPECT_EQ(dispatch_continue, 1);
  EXPECT_EQ(chain_links.credit, 0u);

  host_thread_state()->fence = 0;
  // Refilled because the accepted kernel call spent it; otherwise the 0 expected further down
  // would prove nothing.
  chain_links.credit = 3;
  // This address has no replacement, so neither the fence nor the credit may change.
  EXPECT_FALSE(natrun_dispatch_replacement(&cpu, 0x80003100));
  EXPECT_EQ(host_thread_state()->fence, 0);
  EXPECT_EQ(chain_links.credit, 3u);
  EXPECT_TRUE(natrun_dispatch_replacement(&cpu, 0x802D68E4));
  EXPECT_EQ(host_thread_state()->fence, 1);
  EXPECT_EQ(chain_links.credit, 0u);
  chain_links.credit = 0;
  EXPECT_EQ(cpu.gpr[3], 1u);
}

TEST_F(ReplacementTable, GameFixes) {
  // Empty list head points to itself; a non-empty one is left alone.
  cpu.gpr[3] = 0x80006000;
  // Declined although it may repair the list head: the translated code goes on and finds the head
  // pointing to itself.
  stdout_of([&] { EXPECT_FALSE(call(0x801CDFAC)); });
  EXPECT_EQ(rd(0x80006000), 0x80006000u);
  wr(0x80006000, 0x80007000);
  stdout_of([&] { call(0x801CDFAC); });
  EXPECT_EQ(rd(0x80006000), 0x80007000u);

  // The list walk ends at the sentinel or at a node outside RAM.
  cpu.gpr[1] = 0x80010000;
  // r23 is the sentinel the walk compares with, and the word at r1 + 8 is the current node.
  cpu.gpr[23] = 0x80008000;
  wr(0x80010008, 0x80009000);
  // 0x80009000 is in RAM and is not the sentinel, so the walk goes on in translated code.
  EXPECT_FALSE(call(0x801CDFE4));
  wr(0x80010008, 0x80008000);
  stdout_of([&] { EXPECT_TRUE(call(0x801CDFE4)); });
  EXPECT_EQ(cpu.pc, 0x801CE05Cu);
  // A null node counts as outside RAM and ends the walk like the sentinel does.
  wr(0x80010008, 0);
  stdout_of([&] { EXPECT_TRUE(call(0x801CDFE4)); });

  cpu.gpr[30] = 5;
  EXPECT_FALSE(call(0x80212494));
  // All ones, which is -1 as a signed value, makes the call leave for 0x802124D0; the 5 above lets
  // the translated code run.
  cpu.gpr[30] = 0xFFFFFFFF;
  stdout_of([&] { EXPECT_TRUE(call(0x80212494)); });
  EXPECT_EQ(cpu.pc, 0x802124D0u);
}

TEST_F(ReplacementTable, SceneObjectStatePrintedOncePerChange) {
  const u32 obj = 0x80006000;
  cpu.gpr[3] = obj;
  wr(obj + 8, 3);
  wr(obj + 0x3C, 0xA);
  // The second call finds nothing changed and prints nothing, so three calls give two lines.
  const std::string out = stdout_of([&] {
    call(0x801AC614);
    call(0x801AC614);
    wr(obj + 8, 4);
    call(0x801AC614);
  });
  EXPECT_EQ(out,
            "[Scene] obj=80006000 state=3 front=0000000A back=00000000 load=0 pending=0\n"
            "[Scene] obj=80006000 state=4 front=0000000A back=00000000 load=0 pending=0\n");
  EXPECT_EQ(scene_object, obj);
  cpu.gpr[3] = kRamEnd - 0x97;  // recorded, but too close to the end to read
  EXPECT_EQ(stdout_of([&] { call(0x801AC614); }), "");
  EXPECT_EQ(scene_object, kRamEnd - 0x97);
}

TEST_F(ReplacementTable, CallbackSentinelDeclinesWithoutACallback) {
  // The sentinel is the table's last entry, but with no callback running there is nothing to
  // finish, so it declines and leaves pc alone.
  EXPECT_FALSE(call(kHleCallbackSentinel));
  EXPECT_EQ(cpu.pc, kHleCallbackSentinel);
}

// Runs each test in a temporary directory of its own, because the RAM dump is written to a path
// relative to the working directory.
class LuaErrorTrace : public ReplacementTable {
 protected:
  // mkdtemp replaces the six X characters in place, so this has to be a writable array.
  char dir[64] = "/tmp/korvane_lua_XXXXXX";
  char old_cwd[PATH_MAX] = {};
  void SetUp() override {
    ReplacementTable::SetUp();
    // The old directory has to be known before the chdir, as TearDown goes back to it.
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    ASSERT_EQ(mkdir("build_test", 0755), 0);
  }
  // rmdir removes only empty directories, hence the order: the dump, its directory, the step back
  // out, then the temporary directory itself.
  void TearDown() override {
    std::remove("build_test/lua_error_ram.bin");
    rmdir("build_test");
    EXPECT_EQ(chdir(old_cwd), 0);
    rmdir(dir);
    ReplacementTable::TearDown();
  }
};

TEST_F(LuaErrorTrace, ReportsANewErrorOnceWithMessageStackAndDump) {
  const u32 state = 0x80006000, top = 0x80007010, value = 0x80008000;
  // The word at state + 8 is the stack top. The error value fills the 8 bytes below it, the type
  // first and then the pointer, and the message text starts 16 bytes into the string.
  wr(state + 8, top);
  wr(top - 8, 4);  // a string
  wr(top - 4, value);
  std::memcpy(cpu.ram + (value + 16 - GC_RAM_BASE), "attempt to call nil", 20);
  cpu.gpr[3] = state;
  cpu.gpr[4] = 2;
  cpu.gpr[1] = 0x80010000;
  // A zero back chain ends the stack trace after one frame.
  wr(0x80010000, 0);
  wr(0x80010004, 0x80111111);
  cpu.lr = kCaller;

  cpu.pc = 0x80262700;  // outside the reporter: nothing
  // The trace looks at pc itself, so it can be called anywhere; only at the reporter does it act.
  EXPECT_EQ(stdout_of([&] { lua_error_trace(&cpu); }), "");

  cpu.pc = 0x80262718;
  const std::string out = stdout_of([&] { lua_error_trace(&cpu); });
  EXPECT_EQ(out,
            "[Lua error] state=80006000 status=2 top=80007010 type=4 value=80008000 caller=80123450\n"
            "[Lua message] attempt to call nil\n"
            "[Lua stack] SP=80010000 LR=80111111\n");
  struct stat st;
  ASSERT_EQ(stat("build_test/lua_error_ram.bin", &st), 0);
  // The dump holds the whole of guest RAM.
  EXPECT_EQ(static_cast<u64>(st.st_size), u64{GC_RAM_SIZE});

  // The same error again: no line, no new dump.
  ASSERT_EQ(std::remove("build_test/lua_error_ram.bin"), 0);
  EXPECT_EQ(stdout_of([&] { lua_error_trace(&cpu); }), "");
  EXPECT_NE(stat("build_test/lua_error_ram.bin", &st), 0);

  // Another status is a new error.
  cpu.gpr[4] = 3;
  EXPECT_NE(stdout_of([&] { lua_error_trace(&cpu); }).find("status=3"), std::string::npos);
}

}  // namespace
