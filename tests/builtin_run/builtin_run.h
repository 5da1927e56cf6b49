// The built-in guest program's end-to-end run as the README's first command
// starts it: what both runs (SDL's dummy drivers, and an X display with the
// frame pipeline) check of it. The game program is copied into a scratch
// folder first, so that its portable run keeps its settings, memory card and
// frame captures there.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/card_store.h"
#include "shared/bytes.h"
#include "tests/shell/game_process.h"

namespace builtin_run {

// A scratch folder holding a copy of the game program.
struct GameFolder {
  ScratchDir dir;
  std::string program;
  GameFolder() : program(dir.file("korvane_test")) {
    std::error_code ec;
    std::filesystem::copy_file(KORVANE_TEST_GAME, program, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
};

// The stage lines the guest reports through its OS report entry, in order.
inline std::vector<std::string> stage_lines() {
  const std::string p = "[OSReport 0x802C06BC] korvane demo: ";
  return {p + "start\n",
          "[DVD queued #1] off=",
          p + "disc file kvdemo.bin read through the callback, 2112 bytes, sum ",
          p + "memory card file korvane_demo saved and read back, 8192 bytes, save 1\n",
          "[HLE PADInit 0x802D76D0] ",
          p + "pads ready (1)\n",
          p + "video interface and GX ready, XFB at 81400000\n",
          p + "DSP ready (greeting 8071FEED, reply DCD10000), tone in ARAM, audio DMA at 32 kHz\n",
          "[Scene] obj=81000400 state=4 ",
          "[HLE PADRead 0x802D78E8 #1] mask=80000000 ",
          p + "AX command list mixed (mail DCD10002)\n",
          p + "first frame drawn and copied to the XFB\n",
          p + "tone ended\n",
          p + "60 frames\n"};
}

// The stage lines in order, and no stage reporting a failure.
inline void expect_stages(const std::string& out) {
  std::string missing;
  EXPECT_TRUE(appear_in_order(out, stage_lines(), &missing)) << "missing: " << missing << "\n" << out;
  for (size_t at = out.find("korvane demo: "); at != std::string::npos; at = out.find("korvane demo: ", at + 1)) {
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_EQ(line.find("fail"), std::string::npos) << line;
    EXPECT_EQ(line.find("refused"), std::string::npos) << line;
  }
}

// The audio statistics line: bytes streamed and non-zero bytes both above 0.
inline void expect_audio(const std::string& out) {
  const size_t at = out.find("[Audio] dma=81008800 rate=32000 bytes=");
  ASSERT_NE(at, std::string::npos) << out;
  unsigned long long bytes = 0, nonzero = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "[Audio] dma=81008800 rate=32000 bytes=%llu nonzero=%llu", &bytes, &nonzero),
            2);
  EXPECT_GT(bytes, 0u);
  EXPECT_GT(nonzero, 0u);
  EXPECT_EQ(out.find("[AX] Command list failed"), std::string::npos);
}

// The card file of the run parses and holds the saved block.
inline void expect_card(const std::string& folder) {
  std::vector<u8> card;
  ASSERT_TRUE(test_read_file(folder + "/saves/MemoryCardA.card", &card));
  static CardFileRecord records[kCardFileCount];
  ASSERT_EQ(card_store_parse(card.data(), card.size(), records), kCardReady);
  int found = 0;
  for (const CardFileRecord& r : records) {
    if (r.data.empty()) continue;
    const char* name = reinterpret_cast<const char*>(r.entry + kEntryFileName);
    if (std::strncmp(name, "korvane_demo", kCardNameSize) != 0) continue;
    ++found;
    ASSERT_EQ(r.data.size(), 8192u);
    EXPECT_EQ(std::memcmp(r.data.data(), "KORVANE DEMO SAV", 16), 0);
    EXPECT_EQ(load_be32(r.data.data() + 16), 1u);  // the first save of a fresh card
    EXPECT_EQ(r.data[20], static_cast<u8>(20 * 7 + 1));
    EXPECT_EQ(r.data[8191], static_cast<u8>(8191 * 7 + 1));
  }
  EXPECT_EQ(found, 1);
}

// A picture of the 1280 x 720 window, R G B A rows.
struct Picture {
  u32 width = 0, height = 0;
  std::vector<u8> rgba;
  const u8* at(u32 x, u32 y) const { return rgba.data() + (u64{y} * width + x) * 4; }
};

// A BMP (the trace's frame captures, the replay's pictures) as R G B A rows.
inline bool load_bmp(const std::string& path, Picture* p) {
  SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
  if (!loaded) return false;
  SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(loaded);
  if (!s) return false;
  p->width = static_cast<u32>(s->w);
  p->height = static_cast<u32>(s->h);
  p->rgba.resize(u64{p->width} * p->height * 4);
  for (u32 y = 0; y < p->height; ++y)
    std::memcpy(p->rgba.data() + u64{y} * p->width * 4, static_cast<const u8*>(s->pixels) + u64{y} * s->pitch,
                p->width * 4);
  SDL_FreeSurface(s);
  return true;
}

inline bool near_clear(const u8* c) {
  return std::abs(c[0] - 16) <= 12 && std::abs(c[1] - 32) <= 12 && std::abs(c[2] - 96) <= 12;
}

// The lit, textured square at (x, y) and 50 pixels around it: red well above
// the background's, whatever the square's angle.
inline void expect_object_at(const Picture& p, u32 x, u32 y) {
  for (const auto& xy : {std::pair<u32, u32>{x, y}, {x - 50, y}, {x + 50, y}, {x, y - 50}, {x, y + 50}}) {
    const u8* c = p.at(xy.first, xy.second);
    EXPECT_TRUE(!near_clear(c) && c[0] >= 100) << "object at " << xy.first << "," << xy.second << ": " << int{c[0]}
                                               << " " << int{c[1]} << " " << int{c[2]};
  }
}

inline void expect_background_at(const Picture& p, u32 x, u32 y) {
  const u8* c = p.at(x, y);
  EXPECT_TRUE(near_clear(c)) << "background at " << x << "," << y << ": " << int{c[0]} << " " << int{c[1]} << " "
                             << int{c[2]};
}

// Probes of the window: the 4:3 picture is 960 x 720 from x = 160. The
// letterbox is black, the corners of the picture show the clear colour
// (16, 32, 96 after the YUY2 round trip), and the square sits at the centre.
inline void expect_probes(const Picture& p) {
  ASSERT_EQ(p.width, 1280u);
  ASSERT_EQ(p.height, 720u);
  for (const auto& xy : {std::pair<u32, u32>{40, 360}, {1240, 360}}) {
    const u8* c = p.at(xy.first, xy.second);
    EXPECT_TRUE(c[0] == 0 && c[1] == 0 && c[2] == 0) << "letterbox at " << xy.first << "," << xy.second;
  }
  for (const auto& xy : {std::pair<u32, u32>{200, 40}, {1080, 40}, {200, 680}, {1080, 680}})
    expect_background_at(p, xy.first, xy.second);
  expect_object_at(p, 640, 360);
}

}  // namespace builtin_run
