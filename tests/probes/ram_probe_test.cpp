// "--lua-probe" and "--guest-call" on dumps made here, against the probe
// routines of the built-in guest program (guest/builtin/probe.S).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "guest/guest_addresses.h"
#include "shared/bytes.h"
#include "shared/file_utf8.h"
#include "tests/shared/test_util.h"
#include "tests/shell/game_process.h"

namespace {

constexpr u32 kRam = GUEST_RAM_SIZE;

struct Dump {
  std::vector<u8> ram = std::vector<u8>(kRam, 0);
  void word(u32 address, u32 value) { store_be32(&ram[address - GUEST_RAM_BASE], value); }
  u32 word(u32 address) const { return load_be32(&ram[address - GUEST_RAM_BASE]); }
  std::string write(const ScratchDir& dir, size_t size) const {
    std::vector<u8> bytes(ram);
    bytes.resize(size, 0xEE);
    const std::string path = dir.file("dump.bin");
    EXPECT_TRUE(test_write_file(path, bytes.data(), bytes.size()));
    return path;
  }
};

constexpr u32 kState = 0x80500000u;
constexpr u32 kRefs[6] = {0, 12, 1355, 1356, 1357, 45156};

// The interpreter chain the probe follows to its state, and a tagged value
// for every reference it looks up.
Dump interpreter_dump() {
  Dump d;
  d.word(0x803BF6E0u, 0x80400000u);
  d.word(0x80400000u + 16, 0x80400100u);
  d.word(0x80400100u + 48, kState);
  for (u32 ref : kRefs) {
    d.word(kState + 8 * ref, ref % 9 + 1);
    d.word(kState + 8 * ref + 4, 0xC0DE0000u + ref);
  }
  return d;
}

std::string hex(u32 v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

TEST(RamProbe, ShortDumpIsRefusedSilentlyByBothModes) {
  ScratchDir dir;
  const std::string dump = interpreter_dump().write(dir, kRam - 1);
  const std::vector<std::vector<std::string>> calls = {
      {"--lua-probe", dump}, {"--guest-call", dump, "0x8018E840", "0x80600000", "0", "0"}};
  for (const auto& args : calls) {
    const GameRun r = run_game_program(args, dir.path(), nullptr);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
}

TEST(RamProbe, LookupPrintsEachTaggedValueAndLongerDumpIsAccepted) {
  ScratchDir dir;
  const GameRun r = run_game_program({"--lua-probe", interpreter_dump().write(dir, kRam + 4096)}, dir.path(), nullptr);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (u32 ref : kRefs) {
    const std::string line = "[Lua probe] ref=" + std::to_string(ref) + " pc=81800000 result=" +
                             hex(kState + 8 * ref) + " tag=" + std::to_string(ref % 9 + 1) +
                             " value=" + hex(0xC0DE0000u + ref) + " steps=";
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(count_of(r.out, "  f0="), 6u);
}

TEST(RamProbe, LookupThatNeverReturnsHitsTheStepLimitAndFails) {
  // A zero dump: the chain reads outside RAM (warned, 0), the state is null
  // and the look-up spins.
  ScratchDir dir;
  const GameRun r = run_game_program({"--lua-probe", Dump().write(dir, kRam)}, dir.path(), nullptr);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(count_of(r.out, "steps=10001\n"), 6u) << r.out;
  EXPECT_NE(r.err.find("warn: read32 from unmapped 0x00000010"), std::string::npos) << r.err;
}

TEST(RamProbe, WatchReportsOnlyStoresIntoTheEightWatchedBytes) {
  constexpr u32 kObject = 0x80600000u;
  constexpr u32 kWatched = kObject + 104;
  struct Case {
    u32 offset;
    bool reported;
  };
  for (const Case c : {Case{103, false}, Case{104, true}, Case{111, true}, Case{112, false}}) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("build_test"));
    Dump d = interpreter_dump();
    d.word(kWatched, 0x11223344u);
    // A real dump holds the code too: the watch reads the store's source
    // register from the instruction word (stbx r5, r3, r4).
    d.word(GUEST_PROBE_WATCH_PICK + 4, 0x7CA321AEu);
    const std::string dump = d.write(dir, kRam);
    const GameRun r = run_game_program({"--guest-call", dump, "0x8018E840", "0x80600000", std::to_string(c.offset), "0x5A"},
                                       dir.path(), nullptr);
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[Probe watch] " + hex(kWatched) + "\n"), std::string::npos) << r.out;
    const std::string write = "[Probe write] PC=8018E848 LR=81800000 addr=" + hex(kObject + c.offset) +
                              " size=1 old=11223344 r5=0000005A";
    EXPECT_EQ(r.out.find(write) != std::string::npos, c.reported) << r.out;
    EXPECT_EQ(count_of(r.out, "[Probe write]"), c.reported ? 1u : 0u);
    // The result names the watched word after the call; the saved RAM holds the store.
    Dump after;
    std::vector<u8> saved;
    ASSERT_TRUE(read_file_bounded(dir.file("build_test/probe_ram.bin").c_str(), kRam, &saved));
    ASSERT_EQ(saved.size(), kRam);
    std::memcpy(after.ram.data(), saved.data(), kRam);
    EXPECT_EQ(after.ram[kObject + c.offset - GUEST_RAM_BASE], 0x5A);
    EXPECT_NE(r.out.find(" ref=" + hex(after.word(kWatched)) + "\n"), std::string::npos) << r.out;
  }
}

TEST(RamProbe, GuestCallRunsAsANormalStartButDevicesOnlyWarn) {
  // A store into the write-gather pipe (no GX pipe exists in this mode),
  // paired-single memory instructions (HID2) and a cache flush (fallback hook).
  ScratchDir dir;
  const GameRun r = run_game_program({"--guest-call", interpreter_dump().write(dir, kRam), "0x8018E880", "0x12345678",
                                      "0", "0"},
                                     dir.path(), nullptr);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" PC=81800000 LR=81800000 r3=12345678 ref=00000000\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("[Probe] warn: write32 at 0xCC008000 ignored (no devices in this mode)"), std::string::npos)
      << r.err;
}

TEST(RamProbe, GuestCallStopsAtTheHaltOnceItIsItsOwnReturnAddress) {
  // Entered with the sentinel as LR the halt is not stopped at once: its
  // first pass makes LR its own address, and the second step stops.
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("build_test"));
  const Dump d = interpreter_dump();
  const GameRun r = run_game_program({"--guest-call", d.write(dir, kRam), std::to_string(GUEST_PROBE_HALT), "7", "0", "0"},
                                     dir.path(), nullptr);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("[Probe result] steps=2 PC=" + hex(GUEST_PROBE_HALT) + " LR=" + hex(GUEST_PROBE_HALT) +
                       " r3=00000007 ref=00000000\n"),
            std::string::npos)
      << r.out;
  // The stopped call still saves the RAM afterwards.
  std::vector<u8> saved;
  ASSERT_TRUE(test_read_file(dir.file("build_test/probe_ram.bin"), &saved));
  EXPECT_EQ(saved, d.ram);
}

TEST(RamProbe, GuestCallThatNeverReturnsFailsAtTheStepLimit) {
  // The exit routine stays in its loop.
  ScratchDir dir;
  const GameRun r = run_game_program({"--guest-call", interpreter_dump().write(dir, kRam), "0x802969D0", "7", "0", "0"},
                                     dir.path(), nullptr, 500, 300);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.out.find("[Probe result] steps=1000000 PC="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ref=00000000\n") == std::string::npos, false) << r.out;
}

}  // namespace
