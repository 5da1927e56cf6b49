/*
 * Takes the program from its command line to an exit code. game_main lets a message-box helper
 * start finish first, then answers help and version, hands developer modes to their own entry
 * points, and calls run_game for a normal run. run_game builds things in a fixed order: settings,
 * card storage, window and renderer, guest RAM, graphics, disc, DOL, file table, main loop. The
 * loaders and the loop share the one CpuState held in Run. The DOL goes in before the file table
 * because the table's placement is checked against the DOL header.
 */
#include "shell/game_main.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/fallback.h"
#include "cpu/locked_cache.h"
#include "cpu/mem.h"
#include "cpu/mmio.h"
#include "cpu/runtime_switches.h"
#include "cpu/spr.h"
#include "devices/card_library.h"
#include "devices/card_store.h"
#include "devices/input.h"
#include "gx/gx.h"
#include "gx/front/gx_pipe.h"
#include "platform/platform_cwd.h"
#include "recompiled/recompiled.h"
#include "shared/boot_dol.h"
#include "shared/disc_image.h"
#include "shared/dol_format.h"
#include "shared/file_utf8.h"
#include "shared/launcher_config.h"
#include "shell/crash_log.h"
#include "shell/data_files.h"
#include "shell/dol_loader.h"
#include "shell/file_table.h"
#include "shell/frame_phase.h"
#include "shell/game_args.h"
#include "shell/game_usage.h"
#include "shell/gx_links.h"
#include "shell/main_links.h"
#include "shell/main_loop.h"
#include "shell/message_box.h"
#include "shell/runtime_tuning.h"
#include "shell/window_mode.h"

LauncherConfig launcher_config;
bool unlock_all_active = false;

namespace {

constexpr size_t kPathSize = 4096;
constexpr size_t kErrorSize = 256;
constexpr const char* kConfigPath = "config/launcher_config.json";
constexpr const char* kWindowTitle = "Korvane Quintel Vireo 2 - PC Port (Native Recompilation)";
constexpr const char* kAppBoxTitle = "Korvane Zentro";
constexpr const char* kStartFailure = "Falha ao carregar DOL/disco. Verifique o dump original no Launcher.";
constexpr const char* kDefaultDisc = "Korvane Quintel Vireo 2 (USA).ciso";
constexpr const char* kDefaultDol = "extracted/sys/main.dol";
constexpr u32 kDiscHeaderBytes = 0x440;
constexpr u32 kCtorsTable = 0x803591E0u;
constexpr u32 kCtorsWords = 9;
constexpr int kIconSize = 128;

// The stream keeps using this array until the process exits, so it has static storage; a local of
// run_game would be gone by the final flush.
char g_stdout_buffer[64 * 1024];

// "<fmt with %s>" of an SDL failure, cut to 255 characters.
void sdl_error_text(char* out, const char* format) { std::snprintf(out, kErrorSize, format, SDL_GetError()); }

int developer_mode(const GameArgs& a) {
  switch (a.mode) {
    case GameMode::kSelfTest:
      return self_test_main();
    case GameMode::kGxValidateDecode:
      return gx_validate_decode(a.dev_path.c_str(), a.scalar, a.count);
    case GameMode::kGxReplay:
      return gx_replay(a.dev_path.c_str(), a.dev_path2.c_str(), a.software);
    case GameMode::kLuaProbe:
      return lua_probe_main(a.dev_path.c_str());
    case GameMode::kGuestCall:
      return guest_call_main(a.dev_path.c_str(), a.call[0], a.call[1], a.call[2], a.call[3]);
    // The caller deals with these three modes itself; they are listed so that the switch names
    // every mode, and would end with exit code 1.
    case GameMode::kRun:
    case GameMode::kHelp:
    case GameMode::kVersion:
      break;
  }
  return 1;
}

// Step 3: work in the executable's folder.
bool enter_executable_folder() {
  char folder[kPathSize];
  if (!exe_directory_utf8(folder, sizeof folder)) return false;
  if (!utf8_is_valid(folder, std::strlen(folder))) return false;
  return platform_set_current_directory(folder);
}

// Beside the revision sentence: which DOL the image holds and which one the
// build was translated from, so a user can tell another revision from a
// build made from another DOL.
void log_dol_digests(DiscImage* img) {
  u8 found[kSha256Size], expected[kSha256Size];
  // Two hex digits per byte plus the terminator, 65 characters for a 32-byte digest. The preset
  // words stay in the log line when a digest cannot be had.
  char found_hex[2 * kSha256Size + 1] = "unreadable", expected_hex[2 * kSha256Size + 1] = "none";
  if (disc_image_dol_sha256(img, found)) hash_to_hex(found, kSha256Size, found_hex);
  if (boot_dol_expected_digest(expected)) hash_to_hex(expected, kSha256Size, expected_hex);
  std::printf("[Boot DOL] SHA-256 of the image's DOL: %s; this build expects: %s\n", found_hex, expected_hex);
}

// Step 8: the disc image's boot DOL must be the revision this build runs.
// An image whose DOL cannot be used gets a second line under the reader's
// sentence that names the file and says why, in configure's words.
bool verify_disc(const char* path) {
  char err[kErrorSize] = {};
  DiscImage* img = disc_image_open(path, err, sizeof err);
  bool ok = img != nullptr;
  if (ok) ok = disc_image_verify_dol(img, err, sizeof err);
  // The kind of failure is recognised by its exact sentence, so err is left untouched and
  // additions go into text.
  if (!ok && std::strcmp(err, kBootDolWrongRevision) == 0) log_dol_digests(img);
  std::string text = err;
  if (!ok && std::strcmp(err, kBootDolInvalidImage) == 0) {
    // The reason is copied into text while the image is still open, so the message box below does
    // not depend on the image.
    if (const char* problem = disc_image_dol_problem(img)) text += std::string("\n") + path + ": " + problem;
  }
  disc_image_close(img);
  if (!ok) show_message_box(kMessageError, "Game image", text.c_str(), nullptr);
  return ok;
}

// The built-in window icon: 128 x 128 RGBA, drawn here so no asset ships.
void set_window_icon(SDL_Window* window) {
  // The surface made below refers to these 65,536 bytes without copying them, so they must outlive
  // it; static storage also keeps them off the stack.
  static u8 pixels[kIconSize * kIconSize * 4];
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      u8* p = pixels + (y * kIconSize + x) * 4;
      const int dx = x - kIconSize / 2, dy = y - kIconSize / 2;
      // Squared distances from the centre (64, 64) avoid a square root. At x 114, y 64 the square
      // is 2500, between 1600 and 3600, so the pixel belongs to the ring.
      const bool ring = dx * dx + dy * dy <= 60 * 60 && dx * dx + dy * dy >= 40 * 40;
      const bool bar = x >= 56 && x < 72 && y >= 24 && y < 104;
      p[0] = ring || bar ? 0xF0 : 0x20;
      p[1] = ring || bar ? 0xB0 : 0x28;
      p[2] = ring || bar ? 0x30 : 0x60;
      // Opaque within radius 63 and transparent outside: the corner (0, 0) has 8192 against a
      // limit of 3969, which gives the icon its round outline.
      p[3] = dx * dx + dy * dy <= 63 * 63 ? 0xFF : 0x00;
    }
  }
  SDL_Surface* icon =
      SDL_CreateRGBSurfaceWithFormatFrom(pixels, kIconSize, kIconSize, 32, kIconSize * 4, SDL_PIXELFORMAT_RGBA32);
  if (!icon) return;
  SDL_SetWindowIcon(window, icon);
  SDL_FreeSurface(icon);
}

// Step 15: the "opengl" renderer. Under SDL's dummy or offscreen video driver
// no accelerated renderer exists; the software one stands in so a headless
// run still goes through the whole program.
SDL_Renderer* create_renderer(SDL_Window* window) {
  // SDL reads the hint while it creates a renderer with index -1, so setting it afterwards would
  // have no effect on the choice.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
  // With a real display there is no fallback: the null result goes back to run_game, which reports
  // it and ends the start.
  if (!r && video_driver_is_headless()) {
    std::printf("[Renderer] headless video driver %s: software renderer\n", SDL_GetCurrentVideoDriver());
    r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
  }
  return r;
}

void set_vsync(SDL_Renderer* renderer, int vsync) {
  // The interval is requested through the renderer and through GL, then read back, because a
  // driver may refuse or change it. The results are only logged; a refusal does not stop the
  // start.
  const int renderer_result = SDL_RenderSetVSync(renderer, vsync);
  const int gl_result = SDL_GL_SetSwapInterval(vsync);
  const int interval = SDL_GL_GetSwapInterval();
  std::printf("[Pacer] requested_vsync=%d renderer_result=%d gl_swap_result=%d swap_interval=%d (guest cadence "
              "unchanged)\n",
              vsync, renderer_result, gl_result, interval);
}

void publish_display(const WindowGeometry& g) {
  // One geometry result feeds every consumer, so that scale and aspect agree between them. An
  // aspect_ratio of 1 selects widescreen and any other value turns it off.
  gx_efb_set_scale(g.efb_scale);
  gx_gl_set_scale(g.efb_scale);
  hle_set_aspect_ratio(g.aspect_ratio);
  video_set_widescreen(g.aspect_ratio == 1);
  gx_xf_set_widescreen(g.aspect_ratio == 1);
  char line[256];
  window_geometry_format(g, line, sizeof line);
  std::fputs(line, stdout);
}

void install_cpu_hooks(CpuState* cpu) {
  // These pointers live inside the CpuState, so they have to be set after run_game has zeroed it;
  // clearing it later would remove them.
  cpu->fallback_fn = fallback_instruction_hook;
  cpu->spr_read_fn = spr_read_hook;
  cpu->spr_write_fn = spr_write_hook;
  cpu->mmio_read_fn = mmio_read;
  cpu->mmio_write_fn = mmio_write;
  cpu->translate_fn = locked_cache_translate;
  cpu->replacement_fn = nullptr;
  locked_cache_reset();
}

// Gives the mounted disc's reader the callback shape that file_table_place takes. The first
// argument is ignored because the read call needs no handle.
bool read_disc_bytes(void*, u64 offset, u8* dst, u64 size) { return dvd_vfs_read_bytes(offset, dst, size); }

// Step 21: the disc mounted for the DVD file system, its header and boot
// information copied to 0x80000000.
bool mount_disc(const char* path, CpuState* cpu) {
  if (!path || !*path) return false;
  if (!dvd_vfs_init(path, cpu)) return false;
  // The start of cpu->ram is guest address 0x80000000, so guest RAM must be allocated before the
  // disc is mounted.
  return dvd_vfs_read_bytes(0, cpu->ram, kDiscHeaderBytes);
}

// Step 22, portable: the DOL extracted from the disc image (already checked).
bool load_dol_from_disc(const char* path, CpuState* cpu, DolHeader* header) {
  char err[kErrorSize] = {};
  DiscImage* img = disc_image_open(path, err, sizeof err);
  if (!img) return false;
  u8* dol = nullptr;
  u64 size = 0;
  // Each step runs only if the one before succeeded, and every outcome after the open reaches the
  // free and close below. The header is filled for the caller, which needs it again for the file
  // table.
  bool ok = disc_image_read_dol(img, &dol, &size);
  if (ok) ok = dol_parse_header(dol, size, header);
  if (ok) {
    DolReader reader{nullptr, dol, size, 0};
    ok = dol_parse_and_load(&reader, cpu);
  }
  std::free(dol);
  disc_image_close(img);
  return ok;
}

// Step 22, not portable: the DOL file.
bool load_dol_file(const char* path, CpuState* cpu, DolHeader* header) {
  FILE* f = fopen_utf8(path, "rb");
  if (!f) return false;
  u8 head[kDolHeaderSize];
  // The header is parsed here for the caller, then the file is rewound so that the loader starts
  // at offset 0 again. A file shorter than a DOL header fails at the read.
  bool ok = std::fread(head, 1, sizeof head, f) == sizeof head && dol_parse_header(head, sizeof head, header) &&
            std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    DolReader reader{f, nullptr, 0, 0};
    ok = dol_parse_and_load(&reader, cpu);
  }
  std::fclose(f);
  return ok;
}

// Everything the start-up creates, torn down in one place.
struct Run {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  // Has no initialiser: run_game zeroes it before use, so ram and the hooks are null until they
  // are set.
  CpuState cpu;
  bool sdl = false;
  bool video_audio = false;
  bool gx = false;
};

void free_guest_ram(CpuState* cpu) { cpu_release(cpu); }

// The start failure after the renderer exists.
int fail_start(Run* run) {
  // Shown before the teardown because the box takes the window as its parent.
  show_message_box(kMessageError, kAppBoxTitle, kStartFailure, run->window);
  gx_pipe_shutdown();
  video_audio_shutdown();
  free_guest_ram(&run->cpu);
  dvd_vfs_shutdown();
  card_store_shutdown();
  // The CpuState is a local of run_game, so the shared pointer must not outlive it.
  crash_cpu.store(nullptr);
  SDL_DestroyRenderer(run->renderer);
  SDL_DestroyWindow(run->window);
  SDL_Quit();
  return 1;
}

void shutdown_after_loop(Run* run) {
  message_box_close_notices();
  // Guest work ends before anything is released: a job still running would use the CPU state and
  // RAM freed further down.
  main_loop_stop_worker();
  if (gx_frame_pipeline_running()) gx_frame_pipeline_stop(&run->cpu);
  // The pipe was given the renderer at start-up, so it goes down before the renderer is destroyed;
  // the renderer in turn goes before its window.
  gx_pipe_shutdown();
  input_close_devices();
  video_audio_shutdown();
  dvd_vfs_shutdown();
  card_store_shutdown();
  free_guest_ram(&run->cpu);
  crash_cpu.store(nullptr);
  SDL_DestroyRenderer(run->renderer);
  SDL_DestroyWindow(run->window);
  SDL_Quit();
}

int run_game(const GameArgs& args) {
  // Standard output fully buffered in 64 KiB. Set before anything is written
  // to the stream (a buffer change after output is undefined), so it covers
  // the whole run; boxes flush it before they are shown.
  std::setvbuf(stdout, g_stdout_buffer, _IOFBF, sizeof g_stdout_buffer);
  // Comes before the first relative path is used, since the settings file and the saves folder are
  // named relative to the current directory.
  if (args.portable && !enter_executable_folder()) return 1;

  char err[kErrorSize] = {};
  LauncherConfig cfg;
  if (!launcher_config_load(kConfigPath, &cfg, err, sizeof err)) {
    // The loader's sentence, then which file it refused.
    std::string file;
    if (!platform_current_directory(&file)) file.clear();
    if (!file.empty() && file.back() != '/') file += "/";
    file += kConfigPath;
    const std::string text = std::string(err) + "\nSettings file: " + file;
    show_message_box(kMessageError, "Launcher configuration", text.c_str(), nullptr);
    return 1;
  }
  // Input receives the address of the global copy, which outlives this function; cfg is a local.
  launcher_config = cfg;
  input_configure(&launcher_config);

  unlock_all_active = cfg.unlock_all != 0;
  // unlock_set tells an explicit choice from no choice: with the setting on, --no-unlock-all gives
  // off, while no option leaves it on.
  if (args.unlock_set) unlock_all_active = args.unlock_all;
  std::printf("[Engine] unlock_all=%d (config=%d; command-line overrides applied)\n", unlock_all_active ? 1 : 0,
              cfg.unlock_all ? 1 : 0);

  card_store_set_directory("saves");
  // Needs the final unlock_all_active, so it follows the command-line override.
  card_store_set_session_only(unlock_all_active);
  std::printf("[Engine] Unlock All: %s; CARD storage: %s\n", unlock_all_active ? "ON" : "OFF",
              unlock_all_active ? "session only" : "persistent");
  card_library.mounted = false;
  card_library.last_result = kCardNoCard;
  card_store_set_owner(CardOwnerIds{});

  runtime_tuning_use_paths(args.portable);

  // A wrong image is reported here, before SDL starts and a window appears. Runs without
  // --portable skip this check.
  if (args.portable && !verify_disc(args.disc_path.c_str())) return 1;

  frame_phase_print_banner();

  SDL_SetMainReady();
  Run run;
  std::memset(&run.cpu, 0, sizeof run.cpu);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER) != 0) {
    sdl_error_text(err, "Falha ao inicializar SDL2: %s");
    show_message_box(kMessageError, kAppBoxTitle, err, nullptr);
    return 1;
  }

  const WindowGeometry geometry = window_geometry_compute(cfg, args);
  publish_display(geometry);
  std::fputs(game_value_warnings(args, geometry).c_str(), stderr);

  run.window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, geometry.width,
                                geometry.height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (!run.window) {
    sdl_error_text(err, "Falha ao criar janela SDL2: %s");
    show_message_box(kMessageError, kAppBoxTitle, err, nullptr);
    SDL_Quit();
    return 1;
  }
  set_window_icon(run.window);
  WindowModeState mode{};
  window_apply_startup_mode(run.window, &mode, cfg.window_mode);

  run.renderer = create_renderer(run.window);
  if (!run.renderer) {
    sdl_error_text(err, "Falha ao criar renderer: %s");
    show_message_box(kMessageError, kAppBoxTitle, err, run.window);
    SDL_DestroyWindow(run.window);
    SDL_Quit();
    return 1;
  }
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(run.renderer, &info) == 0) std::printf("[Renderer] %s\n", info.name);
  set_vsync(run.renderer, cfg.vsync ? 1 : 0);

  char coef_path[kDataPathSize];
  // A coefficient file that is not found does not stop the start; the audio set-up gets a null
  // path instead.
  video_audio_init(run.renderer, find_data_file("dsp_coef.bin", coef_path) ? coef_path : nullptr);
  std::memset(host_pads, 0, sizeof host_pads);
  input_open_devices();

  CpuState* cpu = &run.cpu;
  crash_cpu.store(cpu);
  cpu->ram_size = GC_RAM_SIZE;
  cpu->ram = static_cast<u8*>(std::calloc(GC_RAM_SIZE, 1));  // cpu_release frees it
  if (!cpu->ram) {
    std::fprintf(stderr, "error: failed to allocate %u bytes for RAM\n", GC_RAM_SIZE);
    show_message_box(kMessageError, kAppBoxTitle, "Falha ao alocar RAM do GameCube!", run.window);
    video_audio_shutdown();
    crash_cpu.store(nullptr);
    SDL_DestroyRenderer(run.renderer);
    SDL_DestroyWindow(run.window);
    SDL_Quit();
    return 1;
  }

  gx_pipe_set_renderer(run.renderer);
  gx_pipe_init(cpu);
  gx_efb_target_create(run.renderer);
  runtime_switches.xfb_in_vram.store(1, std::memory_order_relaxed);
  install_cpu_hooks(cpu);

  // Step 21: which disc is mounted.
  char disc[kPathSize] = {};
  // A path given by the user is taken as it stands, and only the default name is searched for. An
  // empty string means no disc, which the mount step below skips.
  if (args.portable) {
    std::snprintf(disc, sizeof disc, "%s", args.disc_path.c_str());
  } else if (args.has_disc_arg) {
    std::snprintf(disc, sizeof disc, "%s", args.disc_arg.c_str());
  } else if (!find_data_file(kDefaultDisc, disc)) {
    disc[0] = '\0';
  }
  // A failed mount is not fatal yet: a portable run fails at the DOL step, while a run with a DOL
  // file goes on and skips the file table.
  const bool disc_ready = disc[0] && mount_disc(disc, cpu);

  // Step 22: the DOL.
  DolHeader dol{};
  bool dol_ok = false;
  if (args.portable) {
    dol_ok = disc_ready && load_dol_from_disc(disc, cpu, &dol);
  } else {
    char dol_path[kPathSize] = {};
    if (args.has_dol_arg) std::snprintf(dol_path, sizeof dol_path, "%s", args.dol_arg.c_str());
    // The default DOL is looked for only when no argument was given; an argument that cannot be
    // loaded fails the start and does not fall back to it.
    const bool found = args.has_dol_arg || find_data_file(kDefaultDol, dol_path);
    dol_ok = found && load_dol_file(dol_path, cpu, &dol);
  }
  if (!dol_ok) return fail_start(&run);

  // Step 23: the file table. It may not overwrite what the DOL loaded.
  const u32 fst_offset = dvd_vfs_file_table_offset();
  const u32 fst_size = dvd_vfs_file_table_size();
  if (disc_ready && fst_size != 0) {
    u32 arena_lo = 0;
    const FileTablePlacement r = file_table_place(cpu, fst_offset, fst_size, &dol, read_disc_bytes, nullptr, &arena_lo);
    file_table_report(r, fst_size, arena_lo);
    // Only an overlap with the loaded DOL ends the start. Other placement results are reported by
    // the line above and the run continues.
    if (r == FileTablePlacement::kOverlapsDol) return fail_start(&run);
  }

  std::printf("[DOL Loader] _ctors table at 0x%08X:\n", kCtorsTable);
  // Diagnostic output only, placed after the DOL load so that the words come from the loaded
  // image. Nine words run from 0x803591E0 to 0x80359200.
  for (u32 i = 0; i < kCtorsWords; ++i) {
    const u32 address = kCtorsTable + 4 * i;
    std::printf("  [0x%08X] = 0x%08X\n", address, mem_read32(cpu, address));
  }

  MainLoop loop;
  main_loop_init(&loop, cpu, run.window, run.renderer, &mode, unlock_all_active);
  const LoopEnd end = main_loop_run(&loop);
  shutdown_after_loop(&run);
  std::fflush(stdout);
  return main_loop_exit_code(end);
}

}  // namespace

int game_main(int argc, char** argv) {
  // A start as the helper that draws a message box (shell/message_box.h).
  const int helper = message_box_helper_main(argc, argv);
  // Negative means an ordinary start; anything else is the helper's exit code. Asking first keeps
  // a helper process from installing the crash log or parsing arguments.
  if (helper >= 0) return helper;
  crash_log_install();
  const GameArgs args = game_parse_args(argc, argv);
  // Answered before the check for translated code, so both texts can be printed on a machine that
  // cannot run the game.
  if (args.mode == GameMode::kHelp || args.mode == GameMode::kVersion) {
    const std::string text = args.mode == GameMode::kHelp ? game_usage_text() : game_version_text();
    std::fputs(text.c_str(), stdout);
    // The flush result becomes the exit code, so a failed write, such as to a full disk, is
    // reported as 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Every mode past this point may run translated code.
  if (!guest_code_runs_here()) return 1;
  if (args.mode != GameMode::kRun) return developer_mode(args);
  std::fputs(game_argument_warnings(args).c_str(), stderr);
  return run_game(args);
}
