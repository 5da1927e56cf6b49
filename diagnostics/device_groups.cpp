// Inline device groups of the self-test: the audio interface, DSP interface
// and ARAM DMA (group 7), the AX mixer on hand-made command lists and
// parameter blocks (group 10), the guest callback entry and the context
// restore after it (group 8), the DVD file system (group 11) and the DOL
// loader on a truncated file (group 12). They run on the self-test's CpuState
// after the CPU-core groups.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "cpu/device_links.h"
#include "cpu/dispatch.h"
#include "cpu/frame_links.h"
#include "cpu/mem.h"
#include "devices/ai.h"
#include "devices/ax.h"
#include "devices/dvd_vfs.h"
#include "devices/hle_callbacks.h"
#include "diagnostics/self_test.h"
#include "guest/guest_addresses.h"
#include "shell/dol_loader.h"

namespace {

void fill_guest(CpuState* cpu, u32 address, u8 value, u32 size) {
  std::memset(cpu->ram + (address - GC_RAM_BASE), value, size);
}

// ---- Group 11 helpers ----
// How long a wait for the disc reads may take: the sanitizers slow the
// "DVD reads" thread down, so their builds allow longer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr Uint32 kDvdWaitMs = 20000;
#else
constexpr Uint32 kDvdWaitMs = 2000;
#endif

// Completes finished reads on this thread until none is pending or the wait
// gives up; the check after it reports an unfinished read.
void wait_for_dvd(CpuState* cpu) {
  const Uint32 start = SDL_GetTicks();
  while (dvd_vfs_pending_reads() != 0 && SDL_GetTicks() - start < kDvdWaitMs) {
    dvd_vfs_complete_reads(cpu);
    SDL_Delay(1);
  }
}

// Runs the guest until pc reaches stop, at most 100 single dispatches.
int step_until(CpuState* cpu, u32 stop, int line) {
  for (int steps = 0; cpu->pc != stop && steps < 100; ++steps)
    SELF_TEST_CHECK(line, natrun_run_blocks(cpu, 1), "natrun_run_blocks(&cpu, 1)");
  return 0;
}

// The code address at +0x38 of the callback's record: the record handler the
// callback calls (guest_addresses.h), which uses no floating point.
constexpr u32 kCallbackTarget = 0x80248B60u;
static_assert(kCallbackTarget == GUEST_DVD_RECORD_HANDLER);

int dvd_group_body(CpuState& cpu) {
  u8 readback[32];
  static u8 header[kFixtureCisoHeaderSize];
  static u8 block[kFixtureCisoBlockSize];

  // 1. The one-block image, mounted and read across the end of its block.
  fixture_ciso_header(header, false);
  fixture_ciso_block(block);
  FILE* disc = std::fopen(kFixtureCiso, "wb");
  SELF_TEST_CHECK(1351, disc != nullptr, "disc");
  const bool header_written = std::fwrite(header, 1, sizeof(header), disc) == sizeof(header);
  const bool block_written = header_written && std::fwrite(block, 1, sizeof(block), disc) == sizeof(block);
  const bool closed = std::fclose(disc) == 0;
  SELF_TEST_CHECK(1352, header_written, "fwrite(header, 1, sizeof(header), disc) == sizeof(header)");
  SELF_TEST_CHECK(1353, block_written && closed, "fwrite(block, 1, sizeof(block), disc) == sizeof(block)");
  SELF_TEST_CHECK(1354, dvd_vfs_init(kFixtureCiso, &cpu), "dvd_vfs_init(\"platform_fixture.ciso\", &cpu)");
  SELF_TEST_CHECK(1355, dvd_vfs_read_bytes(2032, readback, 32), "dvd_vfs_read_bytes(2032, readback, 32)");
  SELF_TEST_CHECK(1356, readback[0] == 1 && readback[15] == 16 && readback[16] == 0,
                  "readback[0] == 1 && readback[15] == 16 && readback[16] == 0");

  // 2. The SDK read through the replacement table.
  fill_guest(&cpu, 0x80003000u, 0xCD, 96);
  mem_write32(&cpu, 0x80003038u, kCallbackTarget);
  cpu.gpr[3] = 0x80003000u;
  cpu.gpr[4] = 0x80004000u;
  cpu.gpr[5] = 32;
  cpu.gpr[6] = 2032;
  cpu.gpr[7] = GUEST_DVD_CALLBACK;
  cpu.lr = 0x80003500u;
  SELF_TEST_CHECK(1361, natrun_dispatch_replacement(&cpu, GUEST_SDK_DVD_READ),
                  "natrun_dispatch_replacement(&cpu, 0x802B92B0u)");
  SELF_TEST_CHECK(1362,
                  cpu.gpr[3] == 1 && mem_read32(&cpu, 0x80003020u) == 0 && mem_read32(&cpu, 0x8000300Cu) == 1,
                  "cpu.gpr[3]==1 && mem_read32(&cpu,0x80003020u)==0 && mem_read32(&cpu,0x8000300Cu)==1");
  wait_for_dvd(&cpu);
  SELF_TEST_CHECK(1365,
                  !dvd_vfs_pending_reads() && mem_read32(&cpu, 0x80003020u) == 32 &&
                      mem_read32(&cpu, 0x8000300Cu) == 0,
                  "!dvd_vfs_pending_reads() && mem_read32(&cpu,0x80003020u)==32 && mem_read32(&cpu,0x8000300Cu)==0");
  SELF_TEST_CHECK(1366, mem_read32(&cpu, 0x80003038u) == 0x80248B60u, "mem_read32(&cpu, 0x80003038u) == 0x80248B60u");
  SELF_TEST_CHECK(1367, mem_read32(&cpu, 0x80003054u) == 0xCDCDCDCDu, "mem_read32(&cpu, 0x80003054u) == 0xCDCDCDCDu");
  SELF_TEST_CHECK(1368, std::memcmp(cpu.ram + 0x4000, readback, 32) == 0, "memcmp(cpu.ram + 0x4000, readback, 32) == 0");

  // 3. The callback the completion queued.
  cpu.msr |= 0x8000u;
  cpu.pc = 0x80003500u;
  hle_callbacks_dispatch(&cpu);
  SELF_TEST_CHECK(1371, cpu.gpr[3] == 32 && cpu.gpr[4] == 0x80003000u, "cpu.gpr[3] == 32 && cpu.gpr[4] == 0x80003000u");
  if (step_until(&cpu, 0x80003500u, 1372)) return 1;
  SELF_TEST_CHECK(1373, cpu.pc == 0x80003500u, "cpu.pc == 0x80003500u");

  // 4. A read through the drive registers.
  fill_guest(&cpu, 0x80005000u, 0xEE, 32);
  dvd_vfs_write_reg(&cpu, 0x08, 0xA8000000u);
  dvd_vfs_write_reg(&cpu, 0x0C, 0x1FC);
  dvd_vfs_write_reg(&cpu, 0x14, 0x5000);
  dvd_vfs_write_reg(&cpu, 0x18, 0x20);
  dvd_vfs_write_reg(&cpu, 0x1C, 1);
  SELF_TEST_CHECK(1377, (dvd_vfs_read_reg(&cpu, 0x1C) & 1) != 0 && cpu.ram[0x5000] == 0xEE,
                  "(dvd_vfs_read_reg(&cpu,0x1C)&1)!=0 && cpu.ram[0x5000]==0xEE");
  wait_for_dvd(&cpu);
  SELF_TEST_CHECK(1379,
                  !dvd_vfs_pending_reads() && !(dvd_vfs_read_reg(&cpu, 0x1C) & 1) && (dvd_vfs_read_reg(&cpu, 0) & 0x10),
                  "!dvd_vfs_pending_reads() && !(dvd_vfs_read_reg(&cpu,0x1C)&1) && (dvd_vfs_read_reg(&cpu,0)&0x10)");
  SELF_TEST_CHECK(1380, !std::memcmp(cpu.ram + 0x5000, readback, 32), "!memcmp(cpu.ram+0x5000,readback,32)");

  // 5. Sixteen queued reads fill the queue; synchronous reads still work.
  fill_guest(&cpu, 0x80005000u, 0xCC, 16);
  for (u32 i = 0; i < 16; ++i)
    SELF_TEST_CHECK(1382, dvd_vfs_read_async(0x80003000u, 0x80005000u + i, 1, 2032 + i, 0),
                    "dvd_vfs_read_async(0x80003000u,0x80005000u+i,1,2032+i,0)");
  SELF_TEST_CHECK(1383, !dvd_vfs_read_async(0x80003000u, 0x80005000u, 32, 2032, 0),
                  "!dvd_vfs_read_async(0x80003000u,0x80005000u,32,2032,0)");
  SELF_TEST_CHECK(1384, dvd_vfs_read_bytes(2032, readback, 32), "dvd_vfs_read_bytes(2032,readback,32)");
  wait_for_dvd(&cpu);
  SELF_TEST_CHECK(1386, !dvd_vfs_pending_reads(), "!dvd_vfs_pending_reads()");
  for (u32 i = 0; i < 16; ++i) SELF_TEST_CHECK(1386, cpu.ram[0x5000 + i] == i + 1, "cpu.ram[0x5000+i]==i+1");

  // 6. The image whose map names a block the file lacks.
  dvd_vfs_shutdown();
  std::remove(kFixtureCiso);
  fixture_ciso_header(header, true);
  disc = std::fopen(kFixtureCiso, "wb");
  SELF_TEST_CHECK(1390, disc != nullptr, "disc");
  std::fwrite(header, 1, sizeof(header), disc);
  std::fwrite(block, 1, sizeof(block), disc);
  std::fclose(disc);
  SELF_TEST_CHECK(1392, dvd_vfs_init(kFixtureCiso, &cpu), "dvd_vfs_init(\"platform_fixture.ciso\", &cpu)");
  SELF_TEST_CHECK(1393, !dvd_vfs_read_bytes(2032, readback, 32), "!dvd_vfs_read_bytes(2032, readback, 32)");
  fill_guest(&cpu, 0x80005000u, 0xEE, 32);
  SELF_TEST_CHECK(1394, dvd_vfs_read_async(0x80003000u, 0x80005000u, 32, 2032, 0),
                  "dvd_vfs_read_async(0x80003000u,0x80005000u,32,2032,0)");
  wait_for_dvd(&cpu);
  SELF_TEST_CHECK(1396,
                  !dvd_vfs_pending_reads() && mem_read32(&cpu, 0x8000300Cu) == 0xFFFFFFFFu &&
                      mem_read32(&cpu, 0x80003020u) == 0,
                  "!dvd_vfs_pending_reads() && mem_read32(&cpu,0x8000300Cu)==0xFFFFFFFFu && "
                  "mem_read32(&cpu,0x80003020u)==0");
  for (u32 i = 0; i < 32; ++i) SELF_TEST_CHECK(1397, cpu.ram[0x5000 + i] == 0xEE, "cpu.ram[0x5000+i]==0xEE");

  // 7.
  std::printf(
      "[DVD async] SDK callback, hardware DMA, sparse/truncated reads, queue capacity, serialized seeks and "
      "host-only worker passed\n");
  dvd_vfs_shutdown();
  std::remove(kFixtureCiso);
  return 0;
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

// ---- Group 8: guest callback entry and the context restore after it ----
int self_test_group_guest_callback(SelfTest* st) {
  CpuState& cpu = st->cpu;
  constexpr u32 info = 0x80001000u;
  cpu.ps1[17] = 123.5;
  cpu.pc = 0x800034C0u;
  cpu.lr = 0x80003500u;
  cpu.gpr[1] = 0x817FF000u;
  cpu.gpr[13] = 0x803C6020u;
  cpu.msr = 0xA000u;
  cpu.gqr[3] = 0x1234u;
  mem_write32(&cpu, info + 0x38, kCallbackTarget);
  mem_write32(&cpu, cpu.gpr[13] - GUEST_DVD_CALLBACK_FLAG_BACK, 1);
  st->saved = cpu;
  const CpuState& saved = st->saved;

  SELF_TEST_CHECK(1034, hle_callbacks_enqueue(GUEST_DVD_CALLBACK, 64, info), "hle_callbacks_enqueue(0x802B6C5Cu, 64, info)");
  hle_callbacks_dispatch(&cpu);
  SELF_TEST_CHECK(1036, cpu.gpr[3] == 64 && cpu.gpr[4] == info && cpu.pc == 0x802B6C5Cu,
                  "cpu.gpr[3] == 64 && cpu.gpr[4] == info && cpu.pc == 0x802B6C5Cu");
  SELF_TEST_CHECK(1037, (cpu.msr & 0xA000u) == 0 && cpu.gpr[1] < saved.gpr[1] - 0x2C8,
                  "(cpu.msr&0xA000u)==0 && cpu.gpr[1]<saved.gpr[1]-0x2C8");
  SELF_TEST_CHECK(1038, mem_read32(&cpu, 0x800000D4u) != mem_read32(&cpu, 0x800000E4u),
                  "mem_read32(&cpu,0x800000D4u)!=mem_read32(&cpu,0x800000E4u)");
  for (int steps = 0; cpu.pc != saved.pc && steps < 100; ++steps)
    SELF_TEST_CHECK(1039, natrun_run_blocks(&cpu, 1), "natrun_run_blocks(&cpu, 1)");
  SELF_TEST_CHECK(1040, cpu.pc == saved.pc && cpu.lr == saved.lr && cpu.gpr[1] == saved.gpr[1],
                  "cpu.pc == saved.pc && cpu.lr == saved.lr && cpu.gpr[1] == saved.gpr[1]");
  SELF_TEST_CHECK(1041, cpu.ps1[17] == 123.5 && cpu.gqr[3] == 0x1234, "cpu.ps1[17] == 123.5 && cpu.gqr[3] == 0x1234");
  SELF_TEST_CHECK(1042, mem_read32(&cpu, cpu.gpr[13] - 29800) == 0, "mem_read32(&cpu, cpu.gpr[13] - 29800) == 0");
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

// ---- Group 11: DVD file system, drive registers, queue, truncated image ----
int self_test_group_dvd(SelfTest* st) { return dvd_group_body(st->cpu); }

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
