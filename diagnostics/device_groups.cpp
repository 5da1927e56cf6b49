// Inline device groups of the self-test: the audio interface, DSP interface
// and ARAM DMA (group 7), the AX mixer on hand-made command lists and
// parameter blocks (group 10) and the DOL loader on a truncated file
// (group 12). They run on the self-test's CpuState after the CPU-core groups.
#include <cstdio>
#include <cstring>

#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "cpu/mem.h"
#include "devices/ai.h"
#include "devices/ax.h"
#include "diagnostics/self_test.h"
#include "shell/dol_loader.h"

namespace {

void fill_guest(CpuState* cpu, u32 address, u8 value, u32 size) {
  std::memset(cpu->ram + (address - GC_RAM_BASE), value, size);
}

// ---- Group 10 helpers ----
constexpr u32 kAxList = 0x80006000u;
constexpr u32 kAxPb = 0x80006100u;
constexpr u32 kAxPbSize = 244;

void pb16(CpuState* cpu, u32 offset, u16 value) { mem_write16(cpu, kAxPb + offset, value); }
void pb32(CpuState* cpu, u32 offset, u32 value) { mem_write32(cpu, kAxPb + offset, value); }

void write_list(CpuState* cpu, const u16* words, u32 count) {
  for (u32 i = 0; i < count; ++i) mem_write16(cpu, kAxList + 2 * i, words[i]);
}

constexpr u16 kVoiceCommands[] = {0x0000, 0x0000, 0x0000, 0x0002, 0x8000, 0x6100, 0x0003,
                                  0x000E, 0x8000, 0x6700, 0x8000, 0x6400, 0x000F};
constexpr u16 kBusCommands[] = {0x0000, 0x8000, 0x7000, 0x0001, 0x8000, 0x7100, 0x8000, 0x4000, 0x2000, 0x0004,
                                0x8000, 0x7900, 0x8000, 0x8100, 0x000E, 0x8000, 0x6700, 0x8000, 0x6400, 0x000F};
constexpr u16 kCompressorCommands[] = {0x0000, 0x8000, 0x7000, 0x0012, 0x01F4, 0x0001, 0x8000,
                                       0x9000, 0x000E, 0x8000, 0x6700, 0x8000, 0x6400, 0x000F};
constexpr u32 kVoiceWords = sizeof(kVoiceCommands) / sizeof(kVoiceCommands[0]);
constexpr u32 kBusWords = sizeof(kBusCommands) / 2;
constexpr u32 kCompressorWords = sizeof(kCompressorCommands) / 2;

constexpr char kVoiceRunText[] = "ax_hle_execute(&cpu,aram,sizeof(aram),0x80006000u,sizeof(commands)/sizeof(commands[0]))";
constexpr char kBusRunText[] = "ax_hle_execute(&cpu,aram,sizeof(aram),0x80006000u,sizeof(bus_commands)/2)";
constexpr char kCompressorRunText[] =
    "ax_hle_execute(&cpu,aram,sizeof(aram),0x80006000u,sizeof(compressor_commands)/2)";

s16 out16(CpuState* cpu, u32 address) { return static_cast<s16>(mem_read16(cpu, address)); }

int ax_group_body(CpuState& cpu, u8 (&aram)[1024]) {
  const auto run_voice = [&](int line) {
    return self_test_check(ax_hle_execute(&cpu, aram, sizeof aram, kAxList, kVoiceWords), line, kVoiceRunText);
  };
  write_list(&cpu, kVoiceCommands, kVoiceWords);

  // A1: one PCM16 voice running into its end.
  fill_guest(&cpu, kAxPb, 0, kAxPbSize);
  pb16(&cpu, 0x08, 2);
  pb16(&cpu, 0x0E, 1);
  pb16(&cpu, 0x0C, 3);
  pb16(&cpu, 0x12, 0x7FFF);
  pb16(&cpu, 0x16, 0x7FFF);
  pb16(&cpu, 0x64, 0x7FFF);
  pb16(&cpu, 0x70, 10);
  pb32(&cpu, 0x76, 103);
  pb32(&cpu, 0x7A, 100);
  pb32(&cpu, 0xA6, 0x10000);
  constexpr u8 pcm[8] = {0x03, 0xE8, 0xF8, 0x30, 0x0B, 0xB8, 0xF0, 0x60};
  std::memcpy(aram + 200, pcm, sizeof pcm);
  if (!run_voice(1274)) return 1;
  SELF_TEST_CHECK(1275, mem_read16(&cpu, kAxPb + 7 * 2) == 0, "mem_read16(&cpu,0x80006100u+7*2)==0");
  SELF_TEST_CHECK(1276, out16(&cpu, 0x80006400u) == 998 && out16(&cpu, 0x80006404u) < -1900,
                  "(s16)mem_read16(&cpu,0x80006400u)==998 && (s16)mem_read16(&cpu,0x80006404u)<-1900");
  SELF_TEST_CHECK(1277, mem_read32(&cpu, kAxPb + 61 * 2) == 104, "mem_read32(&cpu,0x80006100u+61*2)==104");

  // A2: one ADPCM frame.
  std::memset(aram + 8, 0, sizeof aram - 8);
  constexpr u8 adpcm[8] = {0x0C, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
  std::memcpy(aram, adpcm, sizeof adpcm);
  pb16(&cpu, 0x0E, 1);
  pb16(&cpu, 0x70, 0);
  pb32(&cpu, 0x76, 15);
  pb32(&cpu, 0x7A, 0);
  if (!run_voice(1282)) return 1;
  SELF_TEST_CHECK(1283, mem_read16(&cpu, kAxPb + 7 * 2) == 0 && out16(&cpu, 0x80006400u) == 4094,
                  "mem_read16(&cpu,0x80006100u+7*2)==0 && (s16)mem_read16(&cpu,0x80006400u)==4094");

  // A3: the same frame looping.
  pb16(&cpu, 0x0E, 1);
  pb16(&cpu, 0x6E, 1);
  pb16(&cpu, 0xB4, 12);
  pb32(&cpu, 0x72, 2);
  pb32(&cpu, 0x7A, 0);
  if (!run_voice(1288)) return 1;
  SELF_TEST_CHECK(1289, mem_read16(&cpu, kAxPb + 7 * 2) == 1 && mem_read32(&cpu, kAxPb + 61 * 2) <= 16,
                  "mem_read16(&cpu,0x80006100u+7*2)==1 && mem_read32(&cpu,0x80006100u+61*2)<=16");

  // A4: a PB list whose next PB lies 236 bytes on.
  fill_guest(&cpu, 0x800061ECu, 0, kAxPbSize);
  pb32(&cpu, 0x00, 0x800061ECu);
  pb16(&cpu, 0x0C, 0);
  pb16(&cpu, 0x10, 1);
  pb16(&cpu, 0xBA, 0);
  if (!run_voice(1297)) return 1;
  SELF_TEST_CHECK(1298, mem_read16(&cpu, kAxPb + 93 * 2) > 0 && out16(&cpu, 0x80006400u) > 4000,
                  "mem_read16(&cpu,0x80006100u+93*2)>0 && (s16)mem_read16(&cpu,0x80006400u)>4000");

  // A5: linear interpolation half-way between two history samples.
  pb32(&cpu, 0x00, 0);
  fill_guest(&cpu, kAxPb + 0xBA, 0, 8);
  pb16(&cpu, 0x08, 1);
  pb16(&cpu, 0x0C, 3);
  pb32(&cpu, 0xA6, 0);
  pb16(&cpu, 0xAA, 0x8000);
  pb16(&cpu, 0xAC, 6000);
  pb16(&cpu, 0xAE, 10000);
  if (!run_voice(1306)) return 1;
  SELF_TEST_CHECK(1307, out16(&cpu, 0x80006400u) == 7998, "(s16)mem_read16(&cpu,0x80006400u)==7998");

  // A6: polyphase coefficients from the fixture file, then the filter.
  SELF_TEST_CHECK(1310, fixture_write_coefficients(), "coefficients");
  SELF_TEST_CHECK(1312, ax_hle_load_coefficients(kFixtureCoefficients),
                  "ax_hle_load_coefficients(\"platform_coefficients.bin\")");
  std::remove(kFixtureCoefficients);
  pb16(&cpu, 0x08, 0);
  pb16(&cpu, 0x0A, 2);
  pb16(&cpu, 0xAC, 6000);
  pb16(&cpu, 0xAE, 10000);
  pb16(&cpu, 0xB0, 14000);
  pb16(&cpu, 0xB2, 18000);
  if (!run_voice(1315)) return 1;
  SELF_TEST_CHECK(1316, out16(&cpu, 0x80006400u) == 11998, "(s16)mem_read16(&cpu,0x80006400u)==11998");
  pb16(&cpu, 0xBA, 1);
  pb16(&cpu, 0xBE, 0x4000);
  if (!run_voice(1318)) return 1;
  SELF_TEST_CHECK(1319, out16(&cpu, 0x80006400u) == 5998, "(s16)mem_read16(&cpu,0x80006400u)==5998");

  // A7: buses.
  fill_guest(&cpu, 0x80007000u, 0, 54);
  fill_guest(&cpu, 0x80007100u, 0, 1920);
  fill_guest(&cpu, 0x80008100u, 0, 1920);
  mem_write32(&cpu, 0x80007000u, 1000);
  mem_write16(&cpu, 0x80007004u, 1);
  mem_write32(&cpu, 0x80007100u, 2000);
  write_list(&cpu, kBusCommands, kBusWords);
  SELF_TEST_CHECK(1329, ax_hle_execute(&cpu, aram, sizeof aram, kAxList, kBusWords), kBusRunText);
  SELF_TEST_CHECK(1330, out16(&cpu, 0x80006402u) == 3000, "(s16)mem_read16(&cpu,0x80006402u)==3000");
  SELF_TEST_CHECK(1331, static_cast<s32>(mem_read32(&cpu, 0x80007900u)) == 1000,
                  "(s32)mem_read32(&cpu,0x80007900u)==1000");

  // A8: the compressor.
  write_list(&cpu, kCompressorCommands, kCompressorWords);
  fill_guest(&cpu, 0x80007000u, 0, 54);
  mem_write32(&cpu, 0x80007000u, 1000);
  for (u32 i = 0; i < 160; ++i) {
    mem_write16(&cpu, 0x80009000u + 2 * i, 0x4000);
    mem_write16(&cpu, 0x80009DC0u + 2 * i, 0x2000);
  }
  SELF_TEST_CHECK(1339, ax_hle_execute(&cpu, aram, sizeof aram, kAxList, kCompressorWords), kCompressorRunText);
  SELF_TEST_CHECK(1340, out16(&cpu, 0x80006402u) == 500, "(s16)mem_read16(&cpu,0x80006402u)==500");
  mem_write32(&cpu, 0x80007000u, 100);
  SELF_TEST_CHECK(1342, ax_hle_execute(&cpu, aram, sizeof aram, kAxList, kCompressorWords), kCompressorRunText);
  SELF_TEST_CHECK(1343, out16(&cpu, 0x80006402u) == 25, "(s16)mem_read16(&cpu,0x80006402u)==25");
  return 0;
}

}  // namespace

// ---- Group 7: audio interface, DSP interface and ARAM DMA ----
int self_test_group_audio_dma(SelfTest* st) {
  CpuState& cpu = st->cpu;
  cpu = st->saved;

  // Sample counter: playing at 48 kHz from a reset counter, 1 ms on.
  mem_write32(&cpu, 0xCC006C00u, 0x23);
  cpu.timebase += 40500;
  SELF_TEST_CHECK(982, mem_read32(&cpu, 0xCC006C08u) == 48, "mem_read32(&cpu, 0xCC006C08u) == 48");

  // Audio DMA at 32 kHz: four blocks from 0x8000, one block played.
  mem_write32(&cpu, 0xCC006C00u, 0);
  mem_write32(&cpu, 0xCC006C00u, 0x40);
  ai_stream_audio(&cpu);
  mem_write16(&cpu, 0xCC00500Au, 0x18);
  mem_write32(&cpu, 0xCC005030u, 0x8000);
  mem_write16(&cpu, 0xCC005036u, 0x8004);
  cpu.timebase += 10125;
  ai_stream_audio(&cpu);
  SELF_TEST_CHECK(992, mem_read16(&cpu, 0xCC00503Au) == 2, "mem_read16(&cpu,0xCC00503Au)==2");

  // Reprogramming a playing DMA moves neither the next event nor the
  // interrupt; the new length is latched when the old one runs out.
  const u32 kept_ec = mem_read32(&cpu, 0x800000ECu);
  mem_write32(&cpu, 0x800000ECu, 0);
  SELF_TEST_CHECK(997, video_next_event(&cpu, cpu.timebase + 675000) == cpu.timebase + 30375,
                  "video_next_event(&cpu,cpu.timebase+675000)==cpu.timebase+30375");
  mem_write32(&cpu, 0xCC005030u, 0x9000);
  mem_write16(&cpu, 0xCC005036u, 0x8008);
  SELF_TEST_CHECK(1000, video_next_event(&cpu, cpu.timebase + 675000) == cpu.timebase + 30375,
                  "video_next_event(&cpu,cpu.timebase+675000)==cpu.timebase+30375");
  cpu.timebase += 10125;
  ai_stream_audio(&cpu);
  SELF_TEST_CHECK(1002, mem_read16(&cpu, 0xCC00503Au) == 1, "mem_read16(&cpu,0xCC00503Au)==1");
  SELF_TEST_CHECK(1003, !(mem_read16(&cpu, 0xCC00500Au) & 8), "!(mem_read16(&cpu,0xCC00500Au)&8)");
  const u64 event = video_next_event(&cpu, cpu.timebase + 675000);
  SELF_TEST_CHECK(1004, event == cpu.timebase + 20250,
                  "video_next_event(&cpu,cpu.timebase+675000)==cpu.timebase+20250");
  cpu.timebase = event;
  ai_stream_audio(&cpu);
  SELF_TEST_CHECK(1006, mem_read16(&cpu, 0xCC00503Au) == 7, "mem_read16(&cpu,0xCC00503Au)==7");
  SELF_TEST_CHECK(1007, mem_read16(&cpu, 0xCC00500Au) & 8, "mem_read16(&cpu,0xCC00500Au)&8");

  mem_write16(&cpu, 0xCC005036u, 0);
  mem_write16(&cpu, 0xCC00500Au, 8);
  mem_write32(&cpu, 0x800000ECu, kept_ec);

  // ARAM DMA round trip: 32 bytes from RAM 0x100 to ARAM 0x1000 and back
  // to RAM 0x200 (the ARAM address register is not advanced).
  mem_write16(&cpu, 0xCC00500Au, 0x40);
  mem_write32(&cpu, 0xCC005020u, 0x100);
  mem_write32(&cpu, 0xCC005024u, 0x1000);
  mem_write32(&cpu, 0xCC005028u, 0x20);
  SELF_TEST_CHECK(1017, (video_read_pi(&cpu, 0) & 0x40u) != 0, "(video_read_pi(&cpu, 0, 4) & 0x40u) != 0");
  mem_write16(&cpu, 0xCC00500Au, 0x60);
  SELF_TEST_CHECK(1019, (video_read_pi(&cpu, 0) & 0x40u) == 0, "(video_read_pi(&cpu, 0, 4) & 0x40u) == 0");
  mem_write16(&cpu, 0xCC005020u, 0);
  mem_write16(&cpu, 0xCC005022u, 0x200);
  mem_write16(&cpu, 0xCC005028u, 0x8000);
  mem_write16(&cpu, 0xCC00502Au, 0x20);
  SELF_TEST_CHECK(1024, mem_read32(&cpu, 0x80000200u) == 0x12345678u, "mem_read32(&cpu, 0x80000200u) == 0x12345678u");
  return 0;
}

// ---- Group 10: AX mixer ----
// The fixture's coefficient table is installed only for the group: the
// table (and its loaded flag) the process had before is put back after it.
int self_test_group_ax_mixer(SelfTest* st) {
  static_assert(sizeof ax_mixer.coef == kAxCoefficients * sizeof(s16));
  s16 kept_coef[kAxCoefficients];
  std::memcpy(kept_coef, ax_mixer.coef, sizeof kept_coef);
  const bool kept_loaded = ax_mixer.coef_loaded;
  u8 aram[1024] = {};
  const int result = ax_group_body(st->cpu, aram);
  std::memcpy(ax_mixer.coef, kept_coef, sizeof kept_coef);
  ax_mixer.coef_loaded = kept_loaded;
  return result;
}

// ---- Group 12: truncated DOL ----
int self_test_group_truncated_dol(SelfTest* st) {
  SELF_TEST_CHECK(1403, fixture_write_truncated_dol(), "file");
  SELF_TEST_CHECK(1404, !dol_load(kFixtureTruncatedDol, &st->cpu), "!dol_load(path, &cpu, NULL)");
  std::remove(kFixtureTruncatedDol);
  return 0;
}

// Group 6 with the copy of the CPU that group 7 starts from taken first.
int self_test_group_dispatcher_saving(SelfTest* st) {
  st->saved = st->cpu;
  return self_test_group_dispatcher(st);
}
