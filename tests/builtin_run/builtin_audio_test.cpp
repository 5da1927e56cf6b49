// The built-in program's tone as the audio device plays it: the game program
// runs under SDL's disk audio driver, which writes every buffer the device
// plays (48 kHz, stereo, signed 16-bit big-endian) to a file, and is ended
// by SIGTERM once the tone has ended. Between the tone's first and last
// sound, the device must never have played a run of silence: a buffer the
// queue could not fill is padded with zeros, heard as a click.
#include <string>
#include <vector>

#include "tests/builtin_run/builtin_run.h"

namespace {

using namespace builtin_run;

constexpr u32 kFrameBytes = 4;
constexpr u32 kRate = 48000;
constexpr u32 kGapFrames = 256;  // a quarter of a device buffer

struct Silence {
  u64 at;  // frames after the tone's start
  u64 frames;
};

bool silent(const std::vector<u8>& played, u64 frame) { return load_be32(&played[frame * kFrameBytes]) == 0; }

TEST(BuiltinAudio, TheToneIsPlayedWithoutGaps) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  GameFolder game;
  const std::string played_path = game.dir.file("played.raw");
  setenv("SDL_DISKAUDIOFILE", played_path.c_str(), 1);
  const GameRun r = run_game_program({"--portable", "--disc", KORVANE_TEST_DISC}, game.dir.path(),
                                     "korvane demo: tone ended\n", 500, 90, nullptr, game.program.c_str());
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;

  std::vector<u8> played;
  ASSERT_TRUE(test_read_file(played_path, &played));
  const u64 frames = played.size() / kFrameBytes;
  u64 first = 0;
  while (first < frames && silent(played, first)) ++first;
  ASSERT_LT(first, frames) << "the device played no sound";
  u64 last = frames - 1;
  while (silent(played, last)) --last;
  // The voice plays for 60 guest frames, one second of output.
  EXPECT_GE(last - first, u64{kRate} * 9 / 10) << "the tone was cut short";

  const u64 end = std::min(last, first + 2 * u64{kRate});
  std::vector<Silence> gaps;
  for (u64 f = first; f < end;) {
    if (!silent(played, f)) {
      ++f;
      continue;
    }
    u64 n = 0;
    while (f + n < end && silent(played, f + n)) ++n;
    if (n >= kGapFrames) gaps.push_back({f - first, n});
    f += n;
  }
  std::string listed;
  for (const Silence& g : gaps)
    listed += " " + std::to_string(g.frames) + " frames at " + std::to_string(g.at * 1000 / kRate) + " ms;";
  EXPECT_TRUE(gaps.empty()) << gaps.size() << " runs of silence inside the tone:" << listed;
}

}  // namespace
