// AX mixer: golden values of hand-computed voices and bus commands, the
// limits of the resampler, sample formats and malformed command lists.
#include <cstdio>
#include <functional>
#include <string>

#include "tests/audio/audio_fixture.h"

namespace {

// Checks the AX mixer end to end: a test writes a command list and voice parameter blocks (PBs)
// big-endian into guest RAM and samples into a vector that serves as ARAM, runs ax_hle_execute,
// then reads back the output buffer, the PB fields and the counters in ax_mixer. The base fixture
// resets the mixer before each test, but runs within one test share its state, and a PB keeps the
// position, volumes and state that the last run wrote back. So the order of steps inside a test
// matters, and a field a run has changed must be set again before it is relied on.
constexpr u32 kList = 0x80006000u;
// PBs start 256 bytes after the list, so a list of more than 128 words written at kList overwrites
// this PB. Tests with such lists keep their PBs elsewhere or use none.
constexpr u32 kPb = 0x80006100u;
constexpr u32 kOut = 0x80006400u;  // stereo output of command 14
// First address past RAM, used to place lists, PBs and buffers so that they just fit or just do
// not.
constexpr u32 kRamEnd = 0x80000000u + GC_RAM_SIZE;

// Clear the buses, PBs at 0x80006100, output to 0x80006700 and 0x80006400.
const std::vector<u16> kVoiceList = {0x0000, 0x0000, 0x0000, 0x0002, 0x8000, 0x6100, 0x0003,
                                     0x000E, 0x8000, 0x6700, 0x8000, 0x6400, 0x000F};

// Adds the ARAM and the list and PB shorthands. Offsets passed to pb16, pb32 and pbw are bytes
// from the start of the PB, not word indexes.
class AxTest : public AudioTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first: it creates the CPU record whose RAM the helpers write to,
    // and it resets the mixer.
    AudioTest::SetUp();
    // 1,024 bytes hold 512 PCM16 samples, small enough that a test can run a voice off the end at
    // sample 512.
    aram.assign(1024, 0);
  }
  // Copies the list to guest memory and returns the mixer's verdict. The ARAM pointer and size are
  // read at each call, so a test may resize the vector between runs. The copy has no bounds check,
  // so the list must lie inside RAM.
  bool run(const std::vector<u16>& words, u32 at = kList) {
    put_words(at, words);
    return ax_hle_execute(&cpu, aram.data(), static_cast<u32>(aram.size()), at, static_cast<u32>(words.size()));
  }
  bool run_voices() { return run(kVoiceList); }
  void pb16(u32 off, u16 v, u32 pb = kPb) { put16(pb + off, v); }
  void pb32(u32 off, u32 v, u32 pb = kPb) { put32(pb + off, v); }
  u16 pbw(u32 off, u32 pb = kPb) { return get16(pb + off); }
  // A frame is four bytes with the right sample first, so left sits at offset 2. One list yields
  // 160 frames, so i runs from 0 to 159.
  s16 left(int i) { return static_cast<s16>(get16(kOut + 4 * i + 2)); }
  s16 right(int i) { return static_cast<s16>(get16(kOut + 4 * i)); }
  // A running PCM16 voice routed to main left and right with unity gains
  // (0x8000 is exactly 1.0 in the >> 15 products).
  void pcm16_voice(u32 current, u32 end, u32 ratio, u16 select, u32 pb = kPb) {
    // Clears the whole PB, including the next pointer, update counts, history and last-mixed
    // words. Any extra field must therefore be set after this call, or it is lost.
    std::memset(ram(pb), 0, kAxPbBytes);
    // 0 asks for the polyphase filter, which falls back to linear without a table, and 1 for
    // linear interpolation. With 2 and a ratio of 0x10000 the samples come out unchanged.
    pb16(0x08, select, pb);
    pb16(0x0C, 0x0003, pb);
    // State 1 means running. The mixer writes 0 here when the voice ends or is stopped, so a
    // second run needs it set again.
    pb16(0x0E, 1, pb);
    pb16(0x12, 0x8000, pb);
    pb16(0x16, 0x8000, pb);
    pb16(0x64, 0x8000, pb);
    // Format 10 is PCM16, where positions count 16-bit samples; tests overwrite it with 0 for
    // ADPCM (positions in nibbles) or 25 for PCM8 (positions in bytes).
    pb16(0x70, 10, pb);
    // The end position is inclusive: with current 0 and end 1, two samples are mixed and the
    // position stops at 2.
    pb32(0x76, end, pb);
    pb32(0x7A, current, pb);
    // The ratio is 16.16 fixed point: 0x10000 takes one input sample per output sample, 0x8000 one
    // for every two, and 0 holds the position and fraction still.
    pb32(0xA6, ratio, pb);
  }
  // Writes a coefficient file of any size whose four-tap rows are all 0, 0x4000, 0x4000, 0 in
  // big-endian words. As the rows are equal, the expected result does not depend on the fraction
  // or on which row is picked.
  bool write_file(const char* path, size_t bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    // i / 2 is the word and its remainder by 4 the tap. Bytes 2 and 3 belong to word 1 and become
    // 0x40, 0x00, that is 0x4000; bytes 6 and 7 belong to word 3 and stay 0.
    for (size_t i = 0; i < bytes; ++i) std::fputc((i / 2) % 4 == 1 || (i / 2) % 4 == 2 ? (i % 2 ? 0x00 : 0x40) : 0, f);
    std::fclose(f);
    return true;
  }

  std::vector<u8> aram;
};

// The self-test's mixer group, replayed step by step on one PB whose state
// carries from step to step, with the values computed by hand:
//  PCM16: 1000 x 0x7FFF >> 15 = 999 (envelope), x 0x7FFF >> 15 = 998 (bus).
//  ADPCM: nibble 1, scale 2^12: (4096 x 2048 + 1024) >> 11 = 4096 -> 4095 -> 4094.
//  Linear at fraction 0.5 between 6000 and 10000: 8000 -> 7999 -> 7998.
//  Polyphase row 0, 0x4000, 0x4000, 0 over 10000 and 14000: 12000 -> 11999 -> 11998;
//  the low-pass with a0 = 0x4000 halves the enveloped 11999 to 5999 -> 5998.
//  Buses: 1000 + (0x8000 x 2000 >> 15) = 3000; aux A: 0x4000 x 2000 >> 15 = 1000.
//  Compressor: 1000 x 0x4000 >> 15 = 500 (row 0), then 100 x 0x2000 >> 15 = 25 (row 11).
TEST_F(AxTest, SelfTestMixerGroupGoldenValues) {
  // Command 1 carries a buffer address and three gains: 0x8000 for main, 0x4000 for aux A and
  // 0x2000 for the third group. Command 4 then stores aux A at 0x80007900, where the step reads it
  // back.
  const std::vector<u16> bus_list = {0x0000, 0x8000, 0x7000, 0x0001, 0x8000, 0x7100, 0x8000, 0x4000, 0x2000, 0x0004,
                                     0x8000, 0x7900, 0x8000, 0x8100, 0x000E, 0x8000, 0x6700, 0x8000, 0x6400, 0x000F};
  // Command 18 carries the threshold 0x01F4 = 500, a count of 1 and the gain table at 0x80009000.
  // A bus value of 1000 is above the threshold and 100 is below it.
  const std::vector<u16> compressor_list = {0x0000, 0x8000, 0x7000, 0x0012, 0x01F4, 0x0001, 0x8000,
                                            0x9000, 0x000E, 0x8000, 0x6700, 0x8000, 0x6400, 0x000F};
  const char* coef_path = "ax_test_coefficients.bin";
  struct Step {
    const char* name;
    std::function<void()> setup;
    const std::vector<u16>* list;
    std::function<bool()> check;
  };
  // Steps inherit PB fields as well as mixer state, so moving or dropping one changes what later
  // steps start from. The polyphase step, for example, uses the ratio 0 and fraction 0x8000 set by
  // the linear step.
  const Step steps[] = {
      {"PCM16 998",
       [&] {
         std::memset(ram(kPb), 0, kAxPbBytes);
         pb16(0x08, 2), pb16(0x0E, 1), pb16(0x0C, 3), pb16(0x12, 0x7FFF), pb16(0x16, 0x7FFF), pb16(0x64, 0x7FFF);
         pb16(0x70, 10), pb32(0x76, 103), pb32(0x7A, 100), pb32(0xA6, 0x10000);
         // The samples are 1000, -2000, 3000 and -4000 in big-endian order. They go to byte 200
         // because the voice starts at sample 100.
         const u8 samples[8] = {0x03, 0xE8, 0xF8, 0x30, 0x0B, 0xB8, 0xF0, 0x60};
         std::memcpy(&aram[200], samples, 8);
       },
       &kVoiceList, [&] { return pbw(0x0E) == 0 && right(0) == 998 && right(1) < -1900 && get32(kPb + 0x7A) == 104; }},
      {"ADPCM 4094",
       [&] {
         // Wipes the PCM16 samples of the step before, leaving the first eight bytes for the ADPCM
         // frame.
         std::fill(aram.begin() + 8, aram.end(), 0);
         const u8 frame[8] = {0x0C, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
         std::memcpy(&aram[0], frame, 8);
         // ADPCM positions count nibbles, so 15 is the last nibble of the 8-byte frame. Starting
         // at 0 makes the mixer read the header before it decodes the first sample.
         pb16(0x0E, 1), pb16(0x70, 0), pb32(0x76, 15), pb32(0x7A, 0);
       },
       &kVoiceList, [&] { return pbw(0x0E) == 0 && right(0) == 4094; }},
      {"loop", [&] { pb16(0x0E, 1), pb16(0x6E, 1), pb16(0xB4, 12), pb32(0x72, 2), pb32(0x7A, 0); }, &kVoiceList,
       [&] { return pbw(0x0E) == 1 && get32(kPb + 0x7A) <= 16; }},
      {"236-byte PB",
       [&] {
         std::memset(ram(0x800061ECu), 0, kAxPbBytes);
         // A next pointer exactly 236 bytes (0xEC) past the PB selects the short layout. There the
         // loop count of a stream voice is at 0xBA, eight bytes lower than the 0xC2 of the long
         // layout.
         pb32(0x00, 0x800061ECu), pb16(0x0C, 0), pb16(0x10, 1), pb16(0xBA, 0);
       },
       &kVoiceList, [&] { return pbw(0xBA) > 0 && right(0) > 4000; }},
      {"linear 7998",
       [&] {
         pb32(0x00, 0);
         // The loop count left at 0xBA by the short layout would be taken for the low-pass switch
         // now that the zero next pointer brings back the 244-byte layout.
         std::memset(ram(kPb + 0xBA), 0, 8);
         pb16(0x08, 1), pb16(0x0C, 3), pb32(0xA6, 0), pb16(0xAA, 0x8000), pb16(0xAC, 6000), pb16(0xAE, 10000);
       },
       &kVoiceList, [&] { return right(0) == 7998; }},
      {"polyphase 11998",
       [&] {
         // These assertions leave only the lambda. The loop still runs the list, and the step's
         // own check decides the result.
         ASSERT_TRUE(write_file(coef_path, 4096));
         ASSERT_TRUE(ax_hle_load_coefficients(coef_path));
         std::remove(coef_path);
         pb16(0x08, 0), pb16(0x0A, 2), pb16(0xAC, 6000), pb16(0xAE, 10000), pb16(0xB0, 14000), pb16(0xB2, 18000);
       },
       &kVoiceList, [&] { return right(0) == 11998; }},
      {"low-pass 5998", [&] { pb16(0xBA, 1), pb16(0xBE, 0x4000); }, &kVoiceList, [&] { return right(0) == 5998; }},
      {"buses 3000/1000",
       [&] {
         // Command 0 reads six bytes for each of the nine buses, a 32-bit start value and a 16-bit
         // step per sample: 9 x 6 = 54. The 1,920 bytes of a mix buffer are three channels of 160
         // 32-bit samples.
         std::memset(ram(0x80007000u), 0, 54);
         std::memset(ram(0x80007100u), 0, 1920);
         std::memset(ram(0x80008100u), 0, 1920);
         put32(0x80007000u, 1000), put16(0x80007004u, 1), put32(0x80007100u, 2000);
       },
       &bus_list,
       [&] { return left(0) == 3000 && static_cast<s32>(get32(0x80007900u)) == 1000 && left(1) == 1001; }},
      {"compressor 500",
       [&] {
         std::memset(ram(0x80007000u), 0, 54);
         put32(0x80007000u, 1000);
         // A row is 160 gains of two bytes, 320 bytes, so row 11 starts at 0x80009000 + 3,520 =
         // 0x80009DC0.
         for (u32 i = 0; i < 160; ++i) put16(0x80009000u + 2 * i, 0x4000), put16(0x80009DC0u + 2 * i, 0x2000);
       },
       &compressor_list, [&] { return left(0) == 500 && ax_mixer.compressor == 1; }},
      {"compressor 25", [&] { put32(0x80007000u, 100); }, &compressor_list,
       [&] { return left(0) == 25 && ax_mixer.compressor == 0; }},
  };
  for (const Step& s : steps) {
    s.setup();
    ASSERT_TRUE(run(*s.list)) << s.name;
    EXPECT_TRUE(s.check()) << s.name << ": right " << right(0) << " left " << left(0) << " state " << pbw(0x0E);
  }
  // The looping voice does not add to the count: going back to the loop start is not an end.
  EXPECT_EQ(ax_mixer.stats.ended, 2u) << "the PCM16 and the first ADPCM voice";
  EXPECT_EQ(ax_mixer.stats.lists, std::size(steps));
}

TEST_F(AxTest, RatioConsumesInputsAndIsCappedAtFour) {
  for (u32 i = 0; i < 512; ++i) store_be16(&aram[2 * i], static_cast<u16>(i * 7));
  struct Case {
    u32 ratio;
    u32 consumed;
  };
  // One list makes 160 output samples, so 0x20000 advances the position by 320 and 0x8000 by 80.
  // From 0x40000 on, the position expected below is 160 x 4 = 640.
  const Case cases[] = {{0x10000, 160}, {0x20000, 320}, {0x40000, 480}, {0x50000, 480}, {0x8000, 80}};
  std::vector<s16> capped;
  for (const Case& c : cases) {
    aram.assign(4096, 0);
    // The ramp makes the output depend on the position. Its highest value, 2047 x 7 = 14329, still
    // fits a signed 16-bit sample.
    for (u32 i = 0; i < 2048; ++i) store_be16(&aram[2 * i], static_cast<u16>(i * 7));
    pcm16_voice(0, 2000, c.ratio, 1);
    ASSERT_TRUE(run_voices());
    const u32 expect = c.ratio >= 0x40000 ? 640 : c.consumed;
    EXPECT_EQ(get32(kPb + 0x7A), expect) << std::hex << c.ratio;
    if (c.ratio >= 0x40000) {
      std::vector<s16> out;
      for (int i = 0; i < 160; ++i) out.push_back(left(i));
      // The 0x40000 case comes first and supplies the reference that the 0x50000 case is compared
      // with, so their order in the table matters.
      if (capped.empty()) capped = out;
      EXPECT_EQ(out, capped) << "0x50000 mixes exactly like 0x40000";
    }
  }
}

TEST_F(AxTest, OutputSaturatesRightChannelFirstAndPeakTakesInt32Min) {
  const u32 buffer = 0x80007000u;
  std::memset(ram(buffer), 0, 640);
  // 40000 and -40000 lie outside the 16-bit range and must clamp to 0x7FFF and 0x8000. The third
  // value is the one whose magnitude does not fit a signed 32-bit integer, so the peak has to be
  // kept unsigned.
  put32(buffer, 40000);
  put32(buffer + 4, static_cast<u32>(-40000));
  put32(buffer + 8, 0x80000000u);
  ASSERT_TRUE(run({0x0007, 0x8000, 0x7000, 0x000E, 0x8000, 0x6700, 0x8000, 0x6400, 0x000F}));
  EXPECT_EQ(get32(kOut), 0x7FFF7FFFu);
  EXPECT_EQ(get32(kOut + 4), 0x80008000u);
  EXPECT_EQ(ax_mixer.stats.peak, 0x80000000u);
  // Command 17 negates the left bus only: right comes first in each word.
  ASSERT_TRUE(run({0x0011, 0x8000, 0x7000, 0x000E, 0x8000, 0x6700, 0x8000, 0x6400, 0x000F}));
  EXPECT_EQ(get32(kOut), 0x7FFF8000u);
  EXPECT_EQ(get32(kOut + 4), 0x80007FFFu);
  EXPECT_EQ(get32(kOut + 8), 0x80008000u) << "-INT32_MIN wraps to itself";
  EXPECT_EQ(get32(0x80006700u), 0u) << "surround cleared";
}

TEST_F(AxTest, BusArithmeticWrapsInsteadOfOverflowing) {
  std::memset(ram(0x80007000u), 0, 54);
  put32(0x80007000u, 0x7FFFFFFFu);
  put16(0x80007004u, 1);
  std::memset(ram(0x80007100u), 0, 1920);
  put32(0x80007100u, 0x7FFFFFFFu);
  // The store at 0x80007800 overlaps the tail of the source buffer, which runs to 0x80007880. That
  // is harmless here because command 1 has read the source before command 6 writes.
  ASSERT_TRUE(run({0x0000, 0x8000, 0x7000, 0x0001, 0x8000, 0x7100, 0xFFFF, 0xFFFF, 0xFFFF, 0x0006, 0x8000, 0x7800,
                   0x000F}));
  // Sample 0: 0x7FFFFFFF + (0xFFFF x 0x7FFFFFFF >> 15) wraps; sample 1: 0x7FFFFFFF + 1.
  const s64 scaled = (s64{0xFFFF} * 0x7FFFFFFF) >> 15;
  // The product needs 64 bits: 0xFFFF x 0x7FFFFFFF >> 15 is 0xFFFEFFFE. Added to 0x7FFFFFFF and
  // cut to 32 bits, it gives 0x7FFEFFFD.
  EXPECT_EQ(get32(0x80007800u), static_cast<u32>(0x7FFFFFFFu + static_cast<u32>(scaled)));
  EXPECT_EQ(get32(0x80007804u), 0x80000000u);
}

TEST_F(AxTest, AVoiceEndIsCountedOnce) {
  store_be16(&aram[0], 100);
  store_be16(&aram[2], 200);
  pcm16_voice(0, 1, 0x10000, 2);
  ASSERT_TRUE(run_voices());
  EXPECT_EQ(pbw(0x0E), 0);
  EXPECT_EQ(left(0), 100);
  EXPECT_EQ(left(1), 200) << "the last sample is still mixed";
  EXPECT_EQ(left(2), 0);
  // The position is already 2 and the end 1, so this run ends the voice at once and counts a
  // second end. The run after it finds state 0 and adds neither an end nor a voice.
  pb16(0x0E, 1);  // running again, but already past its end
  ASSERT_TRUE(run_voices());
  EXPECT_EQ(ax_mixer.stats.ended, 2u);
  pb16(0x0E, 0);
  ASSERT_TRUE(run_voices());
  EXPECT_EQ(ax_mixer.stats.ended, 2u);
  EXPECT_EQ(ax_mixer.stats.voices, 2u);
}

TEST_F(AxTest, CoefficientFilesMustHoldExactly4096Bytes) {
  const char* path = "ax_test_coef_size.bin";
  for (size_t size : {size_t{4095}, size_t{4097}, size_t{0}}) {
    ASSERT_TRUE(write_file(path, size));
    EXPECT_FALSE(ax_hle_load_coefficients(path)) << size;
    EXPECT_FALSE(ax_mixer.coef_loaded);
  }
  EXPECT_FALSE(ax_hle_load_coefficients("ax_test_no_such_file.bin"));
  EXPECT_FALSE(ax_hle_load_coefficients(nullptr));
  // Without the table a polyphase voice interpolates linearly.
  pcm16_voice(0, 100, 0, 0);
  pb16(0xAA, 0x8000), pb16(0xAC, 6000), pb16(0xAE, 10000);
  ASSERT_TRUE(run_voices());
  EXPECT_EQ(left(0), 8000);
  ASSERT_TRUE(write_file(path, 4096));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ax_hle_init_coefficients(path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AX SRC] Polyphase coefficients loaded\n");
  std::remove(path);
  // Bytes 2 and 3 of the file, 0x40 and 0x00, read as one big-endian word: the second tap of row
  // 0.
  EXPECT_EQ(ax_mixer.coef[1], 0x4000);
  // The third tap needs a value now. Linear interpolation used just the first two history words,
  // 6000 and 10000.
  pb16(0xAA, 0x8000), pb16(0xB0, 14000);
  ASSERT_TRUE(run_voices());
  EXPECT_EQ(left(0), 12000) << "polyphase: the middle taps 10000 and 14000 at half weight";
}

TEST_F(AxTest, AdpcmFromNibbleTwoDecodes14SamplesPerFrame) {
  // Frame 0: header 0x00 (scale 1, coefficients 0): each sample is its nibble.
  // Frame 1: header 0x01 (scale 2): every nibble 3 gives 6.
  const u8 frames[16] = {0x00, 0x12, 0x34, 0x56, 0x7F, 0xED, 0xCB, 0xA9, 0x01, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33};
  std::memcpy(aram.data(), frames, sizeof frames);
  // Nibbles 2 to 15 are the 14 samples of frame 0, 16 and 17 are the header of frame 1, and 18 to
  // 31 its 14 samples: 28 in all. Starting past the first header, the voice uses the scale in the
  // PB, which is 0 like that header.
  pcm16_voice(2, 31, 0x10000, 2);
  pb16(0x70, 0);
  ASSERT_TRUE(run_voices());
  const s16 expect[] = {1, 2, 3, 4, 5, 6, 7, -1, -2, -3, -4, -5, -6, -7, 6, 6};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(left(i), expect[i]) << i;
  EXPECT_EQ(pbw(0x0E), 0) << "ends after nibble 31";
  EXPECT_EQ(pbw(0xA0), 0x01) << "the second frame's header was read";
  EXPECT_EQ(left(28), 0);
}

TEST_F(AxTest, Pcm8AndUnknownFormats) {
  // PCM8 samples become the high byte of a 16-bit sample: 0x80 is -128 x 256 = -32768, and 0x7F
  // gives 0x7F00.
  aram[10] = 0x80;
  aram[11] = 0x7F;
  pcm16_voice(10, 11, 0x10000, 2);
  pb16(0x70, 25);
  ASSERT_TRUE(run_voices());
  EXPECT_EQ(left(0), -32768);
  EXPECT_EQ(left(1), 0x7F00);
  pcm16_voice(0, 100, 0x10000, 2);
  pb16(0x70, 7);
  ASSERT_TRUE(run_voices()) << "an unknown format stops only its voice";
  EXPECT_EQ(pbw(0x0E), 0);
  EXPECT_EQ(ax_mixer.stats.ended, 1u) << "a stop is not an end";
  pcm16_voice(511, 600, 0x10000, 2);  // sample 512 lies past the 1,024-byte ARAM
  // Sample 511 is bytes 1022 and 1023, the last pair in ARAM. The next fetch would pass the end,
  // so the voice stops although its own end is 600.
  store_be16(&aram[1022], 1234);
  ASSERT_TRUE(run_voices());
  EXPECT_EQ(left(0), 1234);
  EXPECT_EQ(left(1), 0);
  EXPECT_EQ(pbw(0x0E), 0);
}

TEST_F(AxTest, UpdatesApplyPerSubFrameFromASharedPosition) {
  for (u32 i = 0; i < 512; ++i) store_be16(&aram[2 * i], 1000);
  pcm16_voice(0, 400, 0x10000, 2);
  // The update counts are five words from 0x44, one for each sub-frame of 32 samples, so sub-frame
  // 2 starts at output sample 64.
  pb16(0x46, 1);  // sub-frame 1: one update
  pb16(0x48, 1);  // sub-frame 2: one update
  pb32(0x4E, 0x80007000u);
  // An update is one 32-bit word: the PB word index (byte offset / 2) above, the new value below.
  // If sub-frame 2 started again from the first entry, it would reapply this volume, and sample 64
  // would stay at 1000.
  put32(0x80007000u, (0x12u / 2) << 16 | 0x8000);  // main L volume, unchanged
  put32(0x80007004u, (0x64u / 2) << 16 | 0x4000);  // envelope halved
  ASSERT_TRUE(run_voices());
  EXPECT_EQ(left(63), 1000);
  EXPECT_EQ(left(64), 500);
  EXPECT_EQ(right(159), 500);
  EXPECT_EQ(pbw(0x64), 0x4000) << "the update is written back";
}

TEST_F(AxTest, BusRoutingOfBothPbLayouts) {
  struct Case {
    bool short_layout;
    u16 control;
    u16 buses;  // bit n: bus n mixed
  };
  const Case cases[] = {
      {false, 0x0001, 0x001},  {false, 0x0211, 0x049}, {false, 0x0084, 0x024}, {false, 0x1400, 0x180},
      {true, 0x0000, 0x003},   {true, 0x0004, 0x007},  {true, 0x0005, 0x03F},  {true, 0x0006, 0x1C7},
      {true, 0x0011, 0x0FB},   {true, 0x0012, 0x003},
  };
  // Last-mixed words by bus number.
  const u32 last_mixed[9] = {0x52, 0x58, 0x5E, 0x54, 0x5A, 0x60, 0x56, 0x5C, 0x62};
  // Volume offsets by bus number, in the same order as last_mixed. All are set to unity, so the
  // control word alone decides which buses receive the sample.
  const u32 volumes[9] = {0x12, 0x16, 0x2E, 0x1A, 0x1E, 0x32, 0x22, 0x26, 0x2A};
  for (const Case& c : cases) {
    for (u32 i = 0; i < 512; ++i) store_be16(&aram[2 * i], 1000);
    pcm16_voice(0, 400, 0x10000, 2);
    for (u32 v : volumes) pb16(v, 0x8000);
    pb16(0x0C, c.control);
    if (c.short_layout) {
      std::memset(ram(kPb + kAxShortPbBytes), 0, kAxPbBytes);
      // The next PB directly behind the 236 bytes selects the short layout. It was zeroed just
      // before, so it is a stopped voice that ends the chain.
      pb32(0x00, kPb + kAxShortPbBytes);
    }
    ASSERT_TRUE(run_voices());
    // Rebuilds the routing from the PB: a mixed bus holds the sample 1000 in its last-mixed word,
    // the others the 0 left by pcm16_voice. Buses 0, 3 and 6 give 1 + 8 + 64 = 0x049.
    u16 mixed = 0;
    for (int b = 0; b < 9; ++b)
      if (pbw(last_mixed[b]) == 1000) mixed |= static_cast<u16>(1 << b);
    EXPECT_EQ(mixed, c.buses) << (c.short_layout ? "236" : "244") << " control " << std::hex << c.control;
  }
}

TEST_F(AxTest, RampsFollowTheirControlBits) {
  pcm16_voice(0, 400, 0x10000, 2);
  pb16(0x0C, 0x0003 | 0x0008);
  pb16(0x14, 1);               // main L delta
  pb16(0x18, 0xFFFF);          // main R delta -1
  ASSERT_TRUE(run_voices());
  EXPECT_EQ(pbw(0x12), 0x8000 + 160);
  EXPECT_EQ(pbw(0x16), 0x8000 - 160);
  // The deltas stay in the PB while the ramp bit is cleared, so a volume that still moved would
  // show that the bit is ignored.
  pb16(0x0C, 0x0003);
  ASSERT_TRUE(run_voices());
  EXPECT_EQ(pbw(0x12), 0x8000 + 160);
}

TEST_F(AxTest, StreamVoicesCountLoopsInsteadOfRestoringHistory) {
  pcm16_voice(0, 3, 0x10000, 2);
  pb16(0x6E, 1);
  pb16(0x10, 1);
  pb16(0xB6, 77);  // loop history, not restored for streams
  ASSERT_TRUE(run_voices());
  EXPECT_EQ(pbw(0xC2), 39) << "160 samples over a loop of 4 samples";
  EXPECT_EQ(pbw(0xA2), 0);
  // ADPCM, not a stream: the loop restores the history, which with the
  // coefficient pair (0x800, 0) over silent nibbles is the next sample.
  pb16(0x10, 0);
  pb16(0x70, 0);
  // 0x0800 is 1.0 in the >> 11 prediction, so with a zero nibble the next sample equals the
  // history: (77 x 2048 + 1024) >> 11 = 77.
  pb16(0x7E, 0x0800);
  pb32(0x76, 15);
  // Nibble 16 is one past the end, so the loop happens before the first sample and that sample
  // already uses the restored history. The loop start 2 skips the frame header.
  pb32(0x7A, 16);
  pb32(0x72, 2);
  ASSERT_TRUE(run_voices());
  EXPECT_EQ(pbw(0xC2), 39);
  EXPECT_EQ(left(0), 77);
}

TEST_F(AxTest, MalformedCommandListsFailCleanly) {
  struct Case {
    const char* name;
    std::vector<u16> words;
    u32 address;
    int count;  // -1: the number of words
    bool ok;
    std::string err;
  };
  // Every word is an end command, so the length alone can make this list fail.
  std::vector<u16> long_list(513, 0x000F);
  const Case cases[] = {
      {"one word 15", {0x000F}, kList, -1, true, ""},
      {"513 words", long_list, kList, -1, false, ""},
      {"no words", {0x000F}, kList, 0, false, ""},
      {"ends at the end of RAM", {0x000F}, kRamEnd - 2, -1, true, ""},
      {"crosses the end of RAM", {0x000F}, kRamEnd - 2, 2, false, ""},
      {"outside RAM", {}, 0x81800000u, 1, false, ""},
      {"unknown command", {0x0008, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0014}, kList, -1, false,
       "[AX] Unsupported command 0014 at 80006000 word 11\n"},
      {"arguments past the end", {0x0000, 0x0000}, kList, -1, false, ""},
      {"runs off the end", {0x0000, 0x0000, 0x0000}, kList, -1, false, ""},
      {"zero address clears and goes on", {0x0000, 0x0000, 0x0000, 0x000F}, kList, -1, true, ""},
      {"chains to itself forever", {0x000D, 0x8000, 0x6000, 0x0004}, kList, -1, false, ""},
      {"chain of no words", {0x000D, 0x8000, 0x6000, 0x0000}, kList, -1, false, ""},
      {"chain of 513 words", {0x000D, 0x8000, 0x6000, 0x0201}, kList, -1, false, ""},
      {"chain past RAM", {0x000D, 0x817F, 0xFFFE, 0x0002}, kList, -1, false, ""},
      {"chain to an end", {0x000D, 0x8000, 0x6008, 0x0001, 0x000F}, kList, -1, true, ""},
      {"PB list outside RAM", {0x0002, 0x8180, 0x0000, 0x0003, 0x000F}, kList, -1, false, ""},
      {"PB cut by the end of RAM", {0x0002, 0x817F, 0xFF10, 0x0003, 0x000F}, kList, -1, false, ""},
      {"bus store past RAM", {0x0006, 0x817F, 0xFC00, 0x000F}, kList, -1, false, ""},
      {"quiet compressor reads no row", {0x0012, 0x0000, 0x0000, 0x817F, 0xFF00, 0x000F}, kList, -1, true, ""},
      {"loud compressor row past RAM", {0x0000, 0x8000, 0x7000, 0x0012, 0x01F4, 0x0001, 0x817F, 0xFF00, 0x000F},
       kList, -1, false, ""},
  };
  for (const Case& c : cases) {
    // A fresh mixer for each case, so that bus values or counters from an earlier list cannot
    // decide the result of this one.
    ax_hle_test_reset();
    // Earlier cases write list words just below the end of RAM. Clearing the last 1,024 bytes
    // keeps them out of later cases that point there.
    std::memset(ram(kRamEnd - 0x400), 0, 0x400);
    std::memset(ram(0x80007000u), 0, 54);
    put32(0x80007000u, 1000);  // bus start for the compressor cases
    // The address outside RAM is not written, since put_words would store past the end of the
    // host's RAM block.
    if (!c.words.empty() && c.address != 0x81800000u) put_words(c.address, c.words);
    const u32 count = c.count < 0 ? static_cast<u32>(c.words.size()) : static_cast<u32>(c.count);
    testing::internal::CaptureStderr();
    // Called directly rather than through run, because the count under test can differ from the
    // number of words written.
    const bool ok = ax_hle_execute(&cpu, aram.data(), static_cast<u32>(aram.size()), c.address, count);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
  }
}

TEST_F(AxTest, MalformedPbListsFailTheList) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const Case cases[] = {
      {"33 updates", [&] { pb16(0x44, 33); }},
      {"update index 122", [&] { pb16(0x44, 1), pb32(0x4E, 0x80007000u), put32(0x80007000u, 122u << 16); }},
      {"update list past RAM", [&] { pb16(0x4C, 2), pb32(0x4E, kRamEnd - 4); }},
      {"a PB that names itself", [&] { pb32(0x00, kPb); }},
  };
  for (const Case& c : cases) {
    // Each setup damages one aspect of a fresh, valid voice, and has to follow this call because
    // it clears the PB.
    pcm16_voice(0, 100, 0x10000, 2);
    c.setup();
    EXPECT_FALSE(run_voices()) << c.name;
  }
  // A chain of exactly 1,024 PBs is accepted.
  const u32 base = 0x80100000u;
  for (u32 i = 0; i < kAxMaxPbs; ++i) {
    std::memset(ram(base + i * kAxPbBytes), 0, kAxPbBytes);
    // The links are 244 bytes apart, which keeps the long layout; the last PB keeps a next pointer
    // of 0 and ends the chain.
    if (i + 1 < kAxMaxPbs) put32(base + i * kAxPbBytes, base + (i + 1) * kAxPbBytes);
  }
  EXPECT_TRUE(run({0x0002, 0x8010, 0x0000, 0x0003, 0x000F}));
  // Adds one stopped, empty PB to the chain. Nothing else about the list changes, so the failure
  // comes from the count.
  put32(base + (kAxMaxPbs - 1) * kAxPbBytes, kPb);
  std::memset(ram(kPb), 0, kAxPbBytes);
  EXPECT_FALSE(run({0x0002, 0x8010, 0x0000, 0x0003, 0x000F})) << "1,025 PBs";
}

// The PB budget is per list, shared by its command-3 walks: 506 walks over
// 1,023 running voices would mix half a million voices for one 5 ms list.
// The first walk and one PB of the second run, then the list fails.
TEST_F(AxTest, PbWalksOfOneListShareABudgetOf1024Pbs) {
  struct Case {
    u32 pbs;     // running voices in the chain
    u32 walks;   // command 3 repeated
    bool ok;
    u64 voices;  // running voices found
  };
  const Case cases[] = {
      {1023, 1, true, 1023},    // the usual list: one walk
      {512, 2, true, 1024},     // exactly the budget
      {1, 506, true, 506},
      {1023, 506, false, 1024},
      {512, 3, false, 1024},    // the third walk is refused at its first PB
  };
  // 1 MiB is 524,288 PCM16 samples, and the end 0x7FFFF is the last of them. The longest case
  // moves one voice by 506 x 160 = 80,960 samples.
  aram.assign(1u << 20, 0);  // long enough that no voice runs out of samples
  const u32 base = 0x80100000u;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.walks);
    ax_hle_test_reset();
    for (u32 i = 0; i < c.pbs; ++i) {
      const u32 pb = base + i * kAxPbBytes;
      pcm16_voice(0, 0x7FFFF, 0x10000, 2, pb);
      if (i + 1 < c.pbs) put32(pb, pb + kAxPbBytes);
    }
    std::vector<u16> list = {0x0002, 0x8010, 0x0000};
    // The longest list here has 3 + 506 + 1 = 510 words and ends just before kOut. It runs over
    // kPb, which is why the voices live at 0x80100000.
    list.insert(list.end(), c.walks, 0x0003);
    list.push_back(0x000F);
    EXPECT_EQ(run(list), c.ok);
    EXPECT_EQ(ax_mixer.stats.voices, c.voices);
  }
  // Each list starts with a full budget.
  EXPECT_TRUE(run({0x0002, 0x8010, 0x0000, 0x0003, 0x0003, 0x000F}));
}

TEST_F(AxTest, AShortLayoutPbMayEndExactlyAtTheEndOfRam) {
  const u32 first = kRamEnd - 2 * kAxShortPbBytes;
  const u32 last = kRamEnd - kAxShortPbBytes;
  std::memset(ram(first), 0, 2 * kAxShortPbBytes);
  // The first link is 236 bytes long, so the whole chain is read in the short layout, including
  // the last PB, whose own next pointer is 0. Without this link the last PB counts as 244 bytes
  // and runs past RAM.
  put32(first, last);
  put16(last + 0x0E, 1);  // running, PCM16 at sample 0 of a silent ARAM
  put16(last + 0x70, 10);
  put32(last + 0x76, 1000);
  put32(last + 0xA6, 0x10000);
  EXPECT_TRUE(run({0x0002, static_cast<u16>(first >> 16), static_cast<u16>(first), 0x0003, 0x000F}));
  EXPECT_EQ(get32(last + 0x7A), 160u) << "the last PB was mixed and written back";
  // A lone PB of the 244-byte layout there does not fit.
  EXPECT_FALSE(run({0x0002, static_cast<u16>(last >> 16), static_cast<u16>(last), 0x0003, 0x000F}));
  const u32 lone = kRamEnd - kAxPbBytes;
  std::memset(ram(lone), 0, kAxPbBytes);
  EXPECT_TRUE(run({0x0002, static_cast<u16>(lone >> 16), static_cast<u16>(lone), 0x0003, 0x000F}));
}

}  // namespace
