// Window geometry, pacing, the event table, the present packet and the file
// table placement: the main loop's and start-up's pure parts.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "shared/bytes.h"
#include "shared/launcher_config.h"
#include "shell/file_table.h"
#include "shell/main_events.h"
#include "shell/pacing.h"
#include "shell/present_packet.h"
#include "shell/window_mode.h"

namespace {

// Puts a program name in front, as in a real argv, so tests list just the options. The vector is
// taken by value, which lets the insert leave the caller's list alone.
GameArgs args_of(std::vector<const char*> a) {
  a.insert(a.begin(), "korvane_test");
  return game_parse_args(static_cast<int>(a.size()), a.data());
}

// Zeroes the whole structure first, so the fields that the geometry tests do not set have a known
// value.
LauncherConfig config(int window_res, int internal, int aspect) {
  LauncherConfig c;
  std::memset(&c, 0, sizeof c);
  c.window_resolution = window_res;
  c.internal_resolution = internal;
  c.aspect_ratio = aspect;
  return c;
}

std::string line_of(const WindowGeometry& g) {
  char buf[256];
  window_geometry_format(g, buf, sizeof buf);
  return buf;
}

// ---- Window geometry ----

TEST(WindowGeometry, ConfigurationTables) {
  // The inputs are table indices, not sizes: internal 1 means 1.5x, 2 means 2x and 4 means 4x.
  // Values outside the tables fall back to 1280x720, 1.0x and aspect 0, which is why the rows
  // starting with 7 and -1 expect the same geometry.
  struct Row {
    int window, internal, aspect;
    int w, h;
    float scale;
    int aspect_out;
  } rows[] = {
      {0, 0, 0, 640, 480, 1.0f, 0},    {4, 2, 1, 1920, 1080, 2.0f, 1}, {6, 4, 1, 3840, 2160, 4.0f, 1},
      {7, 5, 2, 1280, 720, 1.0f, 0},   {-1, -1, -1, 1280, 720, 1.0f, 0}, {2, 1, 0, 1366, 768, 1.5f, 0},
  };
  for (const Row& r : rows) {
    const WindowGeometry g = window_geometry_compute(config(r.window, r.internal, r.aspect), args_of({}));
    EXPECT_EQ(g.width, r.w) << r.window;
    EXPECT_EQ(g.height, r.h) << r.window;
    EXPECT_FLOAT_EQ(g.efb_scale, r.scale) << r.internal;
    EXPECT_EQ(g.aspect_ratio, r.aspect_out) << r.aspect;
  }
}

TEST(WindowGeometry, CommandLineOverridesAndBadValues) {
  // The configuration stands for 1600x900, 2.0x and 16:9, all different from the fallbacks, so a
  // value that was kept can be told from one that was reset.
  const LauncherConfig c = config(3, 2, 1);
  // "--window-res 9" keeps the configured 1600x900; "--aspect-ratio 7" is 4:3.
  WindowGeometry g = window_geometry_compute(c, args_of({"--window-res", "9", "--aspect-ratio", "7"}));
  EXPECT_EQ(g.width, 1600);
  EXPECT_EQ(g.height, 900);
  EXPECT_EQ(g.aspect_ratio, 0);
  // Malformed numbers keep the configuration.
  g = window_geometry_compute(c, args_of({"--internal-scale", "nan", "--aspect-ratio", "x"}));
  EXPECT_FLOAT_EQ(g.efb_scale, 2.0f);
  // Text that is no number keeps the configured 16:9, while the number 7 above replaced it with
  // 4:3.
  EXPECT_EQ(g.aspect_ratio, 1);
  // Index 0 is a real choice, 640x480, and must not be taken for an option that was not given.
  g = window_geometry_compute(c, args_of({"--window-res", "0"}));
  EXPECT_EQ(g.width, 640);
}

TEST(WindowGeometry, ScaleIsClampedButLoggedAsRequested) {
  const LauncherConfig c = config(1, 0, 0);
  // The logged size is 640x528 times the requested scale, not the clamped one: 0.5 gives 320x264,
  // and 9 gives 5760x4752 although efb_scale stops at 4.
  WindowGeometry g = window_geometry_compute(c, args_of({"--internal-scale", "0.5"}));
  EXPECT_FLOAT_EQ(g.efb_scale, 1.0f);
  EXPECT_EQ(line_of(g),
            "[Video Configuration] Window: 1280x720, Internal EFB scale: 0.50x (320x264), Aspect Ratio: 4:3 Standard\n");
  g = window_geometry_compute(c, args_of({"--internal-scale", "9", "--aspect-ratio", "1"}));
  EXPECT_FLOAT_EQ(g.efb_scale, 4.0f);
  EXPECT_EQ(line_of(g),
            "[Video Configuration] Window: 1280x720, Internal EFB scale: 9.00x (5760x4752), Aspect Ratio: 16:9 "
            "Widescreen\n");
  g = window_geometry_compute(c, args_of({"--internal-scale", "-3"}));
  EXPECT_FLOAT_EQ(g.efb_scale, 1.0f);
  // Sizes past the int range are held at its ends; the scale is still printed as asked.
  struct Case {
    const char* scale;
    const char* sizes;
  };
  // Width and height are held separately: 4000000 x 640 is 2,560,000,000 and past the int range,
  // while 4000000 x 528 is 2,112,000,000 and still fits. 3e38 is a finite float, but 640 times it
  // is beyond the float range; its row leaves out the 39-digit scale.
  const Case cases[] = {
      {"1e10", "10000000000.00x (2147483647x2147483647)"},
      {"-1e10", "-10000000000.00x (-2147483648x-2147483648)"},
      {"3e38", "(2147483647x2147483647)"},
      {"4000000", "4000000.00x (2147483647x2112000000)"},
  };
  for (const Case& k : cases) {
    g = window_geometry_compute(c, args_of({"--internal-scale", k.scale}));
    // A negative request ends at the lower bound of the clamp, the huge positive ones at the
    // upper.
    EXPECT_FLOAT_EQ(g.efb_scale, k.scale[0] == '-' ? 1.0f : 4.0f);
    EXPECT_NE(line_of(g).find(k.sizes), std::string::npos) << line_of(g);
  }
}

TEST(WindowMode, InitialStateAndToggleTarget) {
  // A windowed start, mode 0, still stores desktop fullscreen, so that the first toggle has a
  // fullscreen mode to go to.
  EXPECT_EQ(window_mode_state_initial(0).mode, kDisplayDesktopFullscreen);
  EXPECT_EQ(window_mode_state_initial(1).mode, kDisplayDesktopFullscreen);
  EXPECT_EQ(window_mode_state_initial(2).mode, kDisplayExclusiveFullscreen);
  EXPECT_FALSE(window_mode_state_initial(2).saved);
  // Windowed at start, Alt+Enter enters the configured fullscreen mode.
  EXPECT_EQ(window_toggle_target(false, window_mode_state_initial(0)), kDisplayDesktopFullscreen);
  EXPECT_EQ(window_toggle_target(false, window_mode_state_initial(2)), kDisplayExclusiveFullscreen);
  // From fullscreen the target is windowed, even though the stored mode is exclusive fullscreen.
  EXPECT_EQ(window_toggle_target(true, window_mode_state_initial(2)), kDisplayWindowed);
}

TEST(WindowMode, InvalidModeIsRefused) {
  WindowModeState s = window_mode_state_initial(0);
  // 3 is past the valid modes and is refused for its value. The exact message matters because the
  // window is null too, and an SDL call on it would leave a different error.
  EXPECT_FALSE(window_set_display_mode(nullptr, &s, 3));
  EXPECT_STREQ(SDL_GetError(), "Invalid display mode");
}

// ---- Pacing ----

struct FakeClock {
  // Simulated time that moves when a test sets now or the pacer sleeps. A test that lets the pacer
  // wait must set per_sleep_tick above 0, or a loop of zero-length sleeps would never reach its
  // target.
  u64 now = 0;
  std::vector<u32> sleeps;
  u64 per_sleep_tick = 0;  // added for a zero-length sleep
};
u64 fake_now(void* u) { return static_cast<FakeClock*>(u)->now; }
void fake_sleep(void* u, u32 ms) {
  FakeClock* c = static_cast<FakeClock*>(u);
  c->sleeps.push_back(ms);
  // One tick is a microsecond, so a sleep of 13 ms adds 13,000. Real sleeps may overrun; this one
  // is exact, which keeps the expected times fixed.
  c->now += ms ? u64{ms} * 1000 : c->per_sleep_tick;  // 1,000,000 ticks a second
}

TEST(Pacing, PresentedFramesKeepASixtyHertzSchedule) {
  FakeClock fc;
  fc.per_sleep_tick = 100;
  const PacerClock clock{fake_now, fake_sleep, &fc, 1000000};
  Pacer p;
  pacer_start(&p, 0);
  fc.now = 2000;  // the frame took 2 ms
  pacer_wait(&p, clock, true);
  // A frame lasts 1,000,000 / 60 = 16,666 ticks, rounded down. The targets below are built from
  // multiples of this number.
  EXPECT_EQ(p.target, 16666u);
  EXPECT_GE(fc.now, 16666u);
  ASSERT_FALSE(fc.sleeps.empty());
  // The first sleep moves the clock from 2,000 to 15,000. The remaining 1,666 ticks end in
  // zero-length sleeps of 100 ticks, so the wake-up overshoots the target only slightly.
  EXPECT_EQ(fc.sleeps[0], 13u);  // 14 ms left: sleep one millisecond short
  EXPECT_EQ(fc.sleeps.back(), 0u);
  // The next target follows the schedule, not the wake-up time.
  fc.sleeps.clear();
  fc.now = 20000;
  pacer_wait(&p, clock, true);
  // 33,332 is twice 16,666. Counting from the clock instead would give 20,000 + 16,666 = 36,666,
  // and lateness would add up from frame to frame.
  EXPECT_EQ(p.target, 33332u);
}

// A late frame is made up by at most two frames that start at once; a longer
// stall is given up, and a frame that presented nothing resets the schedule.
TEST(Pacing, LateFramesCatchUpAtMostTwoFramesAndUnpresentedFramesReset) {
  FakeClock fc;
  fc.per_sleep_tick = 100;
  const PacerClock clock{fake_now, fake_sleep, &fc, 1000000};
  Pacer p;
  pacer_start(&p, 0);
  struct Frame {
    const char* what;
    u64 now;  // when the frame ends
    bool presented;
    u64 target;
    bool sleeps;
  };
  // One pacer runs through the rows, so their order matters. At 100,000 the target is pulled up to
  // 100,000 - 2 x 16,666 = 66,668. Steps of 16,666 then give 83,334 and 100,000, both already
  // past, and 116,666, which lies ahead of 103,000 and brings the first sleep. At 140,000 the
  // target 133,332 is late by less than two frames, so it is kept.
  const Frame frames[] = {
      {"100 ms late: two frames behind now", 100000, true, 66668, false},
      {"first catch-up frame", 101000, true, 83334, false},
      {"second catch-up frame", 102000, true, 100000, false},
      {"back on the schedule", 103000, true, 116666, true},
      {"7 ms past its slot: kept", 140000, true, 133332, false},
      {"made up by the next frame", 141000, true, 149998, true},
      {"nothing presented: target reset", 200000, false, 200000, false},
  };
  for (const Frame& f : frames) {
    fc.now = f.now;
    // Cleared for each row, so that sleeps tells whether this very call waited.
    fc.sleeps.clear();
    pacer_wait(&p, clock, f.presented);
    EXPECT_EQ(p.target, f.target) << f.what;
    EXPECT_EQ(!fc.sleeps.empty(), f.sleeps) << f.what;
    if (f.sleeps) {
      EXPECT_GE(fc.now, f.target) << f.what;
    }
  }
}

// ---- Events ----

SDL_Event key(Uint32 type, SDL_Keycode sym, Uint16 mod, Uint8 repeat) {
  SDL_Event e;
  // SDL_Event is a union, so it is cleared as a whole before the members of one event kind are
  // filled in.
  std::memset(&e, 0, sizeof e);
  e.type = type;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  return e;
}
SDL_Event of_type(Uint32 type) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  return e;
}

TEST(MainEvents, EventToActionTable) {
  // set and clear are the expected changes to Enter suppression. A held Alt+Enter keeps it set
  // without toggling again. A plain Enter repeat leaves it as it was, so letting go of Alt first
  // does not end it; a new press or a release does, even with Alt down. Escape acts on repeats
  // too.
  struct Row {
    SDL_Event event;
    EventAction action;
    bool set, clear;
    const char* what;
  } rows[] = {
      {key(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT, 0), EventAction::kToggleDisplayMode, true, false, "Alt+Enter"},
      {key(SDL_KEYDOWN, SDLK_KP_ENTER, KMOD_RALT, 0), EventAction::kToggleDisplayMode, true, false, "AltGr+keypad"},
      {key(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT, 1), EventAction::kNone, true, false, "Alt+Enter repeat"},
      {key(SDL_KEYDOWN, SDLK_RETURN, 0, 0), EventAction::kNone, false, true, "Enter"},
      {key(SDL_KEYDOWN, SDLK_RETURN, 0, 1), EventAction::kNone, false, false, "Enter repeat"},
      {key(SDL_KEYUP, SDLK_RETURN, KMOD_LALT, 0), EventAction::kNone, false, true, "Enter up"},
      {key(SDL_KEYUP, SDLK_KP_ENTER, 0, 0), EventAction::kNone, false, true, "keypad Enter up"},
      {key(SDL_KEYDOWN, SDLK_ESCAPE, 0, 0), EventAction::kEscape, false, false, "Escape"},
      {key(SDL_KEYDOWN, SDLK_ESCAPE, 0, 1), EventAction::kEscape, false, false, "Escape repeat"},
      {key(SDL_KEYUP, SDLK_ESCAPE, 0, 0), EventAction::kNone, false, false, "Escape up"},
      {key(SDL_KEYDOWN, SDLK_a, KMOD_LALT, 0), EventAction::kNone, false, false, "Alt+A"},
      {of_type(SDL_QUIT), EventAction::kQuit, false, false, "quit"},
      {of_type(SDL_JOYDEVICEADDED), EventAction::kReopenDevices, false, false, "joystick added"},
      {of_type(SDL_JOYDEVICEREMOVED), EventAction::kReopenDevices, false, false, "joystick removed"},
      {of_type(SDL_MOUSEMOTION), EventAction::kNone, false, false, "mouse"},
  };
  for (const Row& r : rows) {
    const EventOutcome o = main_event_outcome(r.event);
    EXPECT_EQ(o.action, r.action) << r.what;
    EXPECT_EQ(o.set_enter_suppression, r.set) << r.what;
    EXPECT_EQ(o.clear_enter_suppression, r.clear) << r.what;
  }
}

// ---- Present packet ----

struct Ram {
  // cpu.ram points into bytes, so a copied Ram would still use the first one's memory; the tests
  // use it in place.
  std::vector<u8> bytes = std::vector<u8>(GC_RAM_SIZE);
  CpuState cpu{};
  Ram() {
    std::memset(&cpu, 0, sizeof cpu);
    cpu.ram = bytes.data();
    cpu.ram_size = GC_RAM_SIZE;
  }
};

TEST(PresentPacket, SnapshotOnlyWhenWhollyInRam) {
  Ram r;
  // The snapshot is height x pitch bytes; the width does not count, as the row with width 3 and
  // pitch 7 shows. The packet is a 32-byte header plus the snapshot rounded up to 16, so 7 bytes
  // give 32 + 16 = 48, and no snapshot leaves the bare header. In the first wrapping row the
  // product cut to 32 bits would be 1, which would seem to fit.
  struct Row {
    PresentDesc d;
    bool vram;
    u32 n;
    u32 total;
  } rows[] = {
      {{0x80100000, 640, 480, 1280}, false, 480 * 1280, 32 + 480 * 1280},
      {{0x80100000, 3, 1, 7}, false, 7, 48},  // rounded up to 16
      {{0x80100000, 640, 480, 1280}, true, 0, 32},  // drawn from VRAM
      {{0x7FFFF000, 640, 480, 1280}, false, 0, 32},  // below RAM
      {{0x81800000, 1, 1, 1}, false, 0, 32},  // first byte past RAM
      {{0x817FFFFF, 1, 1, 1}, false, 1, 48},  // last byte of RAM
      {{0x817FFFFF, 1, 1, 2}, false, 0, 32},  // one byte past
      {{0x80000000, 1, 0xFFFFFFFF, 0xFFFFFFFF}, false, 0, 32},  // product wraps in 32 bits
      {{0x80000000, 1, 0x10000, 0x10001}, false, 0, 32},  // 32-bit product 0x10000 would fit
      {{0xC0000000, 1, 1, 1}, false, 0, 32},  // far beyond RAM
  };
  for (const Row& row : rows) {
    const u32 n = present_snapshot_bytes(&r.cpu, row.d, row.vram);
    EXPECT_EQ(n, row.n) << std::hex << row.d.xfb_address << " " << row.d.height << "x" << row.d.pitch;
    EXPECT_EQ(present_packet_header(row.d, n).total_size, row.total);
  }
}

TEST(PresentPacket, WrittenLayout) {
  Ram r;
  // RAM offset 0x100000 is guest address 0x80100000, the one in the descriptor below.
  for (u32 i = 0; i < 7; ++i) r.bytes[0x100000 + i] = static_cast<u8>(0xA0 + i);
  const PresentDesc d{0x80100000, 3, 1, 7};
  const PresentPacketHeader h = present_packet_header(d, present_snapshot_bytes(&r.cpu, d, false));
  alignas(16) u8 out[64];
  // The 0xEE fill tells padding that was cleared, bytes 39 to 47, from memory that was not
  // touched, byte 48.
  std::memset(out, 0xEE, sizeof out);
  ASSERT_TRUE(present_packet_write(&r.cpu, h, out, sizeof out));
  // Header words are read in the host's byte order, unlike the big-endian values in guest RAM.
  // They hold the packet size, the descriptor's four fields and the unrounded snapshot size, 7.
  u32 words[8];
  std::memcpy(words, out, sizeof words);
  EXPECT_EQ(words[0], 3u);
  EXPECT_EQ(words[1], 48u);
  EXPECT_EQ(words[2], 0x80100000u);
  EXPECT_EQ(words[3], 3u);
  EXPECT_EQ(words[4], 1u);
  EXPECT_EQ(words[5], 7u);
  EXPECT_EQ(words[6], 32u);
  EXPECT_EQ(words[7], 7u);
  for (u32 i = 0; i < 7; ++i) EXPECT_EQ(out[32 + i], 0xA0 + i);
  for (u32 i = 39; i < 48; ++i) EXPECT_EQ(out[i], 0);  // padding cleared
  EXPECT_EQ(out[48], 0xEE);                             // nothing past the packet
  // 47 is one byte less than the packet needs, padding included: the room is checked against the
  // rounded size, not the 39 bytes in use.
  EXPECT_FALSE(present_packet_write(&r.cpu, h, out, 47));
}

// ---- File table placement ----

struct Disc {
  std::vector<u8> bytes;
  bool fail = false;
};
bool disc_read(void* user, u64 offset, u8* dst, u64 size) {
  Disc* d = static_cast<Disc*>(user);
  // The offset is checked first, so the subtraction cannot wrap; comparing offset + size with the
  // length could overflow for huge values.
  if (d->fail || offset > d->bytes.size() || size > d->bytes.size() - offset) return false;
  std::memcpy(dst, d->bytes.data() + offset, size);
  return true;
}

// Builds a header with a single section. The others stay zero-sized, so just this section and the
// BSS can collide with the table.
DolHeader dol_at(u32 address, u32 size, u32 bss, u32 bss_size) {
  DolHeader h{};
  h.sections[0] = {0x100, address, size, true};
  h.bss_address = bss;
  h.bss_size = bss_size;
  return h;
}

TEST(FileTable, PlacedWithBootBlockAndAlignedArenaLo) {
  Ram r;
  Disc disc;
  disc.bytes.resize(0x2000);
  // The bytes run from 1 to 100, so the first and last bytes in RAM show that the whole table was
  // copied from the right disc offset.
  for (u32 i = 0; i < 100; ++i) disc.bytes[0x1000 + i] = static_cast<u8>(i + 1);
  store_be32(r.bytes.data() + 0x30, 0x80600000u);  // the DOL loader's ArenaLo lies above the table
  const DolHeader dol = dol_at(0x80003100, 0x1000, 0x80500000, 0x100);
  u32 arena = 0;
  ASSERT_EQ(file_table_place(&r.cpu, 0x1000, 100, &dol, disc_read, &disc, &arena), FileTablePlacement::kPlaced);
  EXPECT_EQ(arena, 0x80400080u);  // (0x80400000 + 100 + 31) & ~31
  // The stored ArenaLo is replaced even though that lowers it from 0x80600000. The words at 0x38
  // and 0x3C hold the table's address and its unrounded size.
  EXPECT_EQ(load_be32(r.bytes.data() + 0x30), 0x80400080u);
  EXPECT_EQ(load_be32(r.bytes.data() + 0x38), 0x80400000u);
  EXPECT_EQ(load_be32(r.bytes.data() + 0x3C), 100u);
  EXPECT_EQ(r.bytes[0x400000], 1);
  EXPECT_EQ(r.bytes[0x400063], 100);
  // A size that is a multiple of 32 puts ArenaLo right at the end of the table.
  ASSERT_EQ(file_table_place(&r.cpu, 0x1000, 64, nullptr, disc_read, &disc, &arena), FileTablePlacement::kPlaced);
  EXPECT_EQ(arena, 0x80400040u);
}

TEST(FileTable, RefusalsLeaveTheBootBlockAlone) {
  Ram r;
  Disc disc;
  disc.bytes.resize(0x100);
  u32 arena = 0;
  // The table starts at RAM offset 0x400000 and may reach the end of RAM, so room + 1 is the
  // smallest size that does not fit.
  const u64 room = GC_RAM_SIZE - 0x400000;
  EXPECT_EQ(file_table_place(&r.cpu, 0, room + 1, nullptr, disc_read, &disc, &arena), FileTablePlacement::kTooBig);
  // The low 32 bits of this size are zero; cut to 32 bits it would pass for an empty table.
  EXPECT_EQ(file_table_place(&r.cpu, 0, u64{1} << 40, nullptr, disc_read, &disc, &arena), FileTablePlacement::kTooBig);
  disc.fail = true;
  EXPECT_EQ(file_table_place(&r.cpu, 0, 16, nullptr, disc_read, &disc, &arena), FileTablePlacement::kReadFailed);
  disc.fail = false;
  // A DOL section or BSS under the table.
  DolHeader text = dol_at(0x803FFFF0, 0x20, 0, 0);
  // The section ends at 0x80400010, 16 bytes into the table. The BSS case below starts there
  // instead, inside a table of 0x20 bytes.
  EXPECT_EQ(file_table_place(&r.cpu, 0, 16, &text, disc_read, &disc, &arena), FileTablePlacement::kOverlapsDol);
  DolHeader bss = dol_at(0x80003100, 0x100, 0x80400010, 0x10);
  EXPECT_EQ(file_table_place(&r.cpu, 0, 0x20, &bss, disc_read, &disc, &arena), FileTablePlacement::kOverlapsDol);
  // Ending exactly where the table starts is no overlap.
  DolHeader below = dol_at(0x803FFFF0, 0x10, 0x803FFF00, 0xF0);
  EXPECT_EQ(file_table_place(&r.cpu, 0, 16, &below, disc_read, &disc, &arena), FileTablePlacement::kPlaced);
  // RAM now ends one byte before the table's start, so even an empty table is refused; an unsigned
  // ram_size - 0x400000 would wrap to a huge amount of room.
  r.cpu.ram_size = 0x3FFFFF;
  // The successful placement above filled these words, so they are cleared before checking that a
  // refusal writes no table address.
  std::memset(r.bytes.data() + 0x30, 0, 16);
  EXPECT_EQ(file_table_place(&r.cpu, 0, 0, nullptr, disc_read, &disc, &arena), FileTablePlacement::kTooBig);
  EXPECT_EQ(load_be32(r.bytes.data() + 0x38), 0u);
}

}  // namespace
