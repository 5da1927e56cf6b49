// The statistics lines as pure functions of a snapshot and the remembered
// values. Rates and averages are floating point throughout: a block without
// presented frames divides by zero and prints inf or nan, never traps.
#include <cmath>
#include <cstdio>
#include <limits>

#include "shell/stats.h"
#include "shell/stats_guest.h"

namespace {

using ull = unsigned long long;

// a / b; a NaN result is printed as "nan" (not "-nan") whatever its sign.
double ratio(double a, double b) {
  // 0 / 0 gives a NaN whose sign depends on the platform, and printf may show that sign; replacing
  // it keeps the output the same everywhere. Infinities pass through, so 5 / 0 still prints inf.
  const double r = a / b;
  return std::isnan(r) ? std::numeric_limits<double>::quiet_NaN() : r;
}

// The ticks become floating point before the multiplication, so a large total cannot overflow 64
// bits. Example: 50,000 ticks at 10,000,000 per second are 5.0 ms.
double ms(u64 ticks, u64 frequency) { return ratio(static_cast<double>(ticks) * 1000.0, static_cast<double>(frequency)); }

// Difference from the remembered value. A counter that went backwards (its
// source restarted) counts from zero again.
u64 delta(u64 now, u64 before) { return now >= before ? now - before : now; }

// The known states are single bits. Zero or a combination of bits prints UNKNOWN, and the raw
// number is printed beside the name so that nothing is lost.
const char* thread_state_name(u16 state) {
  switch (state) {
    case 1: return "READY";
    case 2: return "RUNNING";
    case 4: return "WAITING";
    case 8: return "MORIBUND";
    default: return "UNKNOWN";
  }
}

void print_guest_lines(FILE* out, const StatsSnapshot& s) {
  const StatsGuestView& g = s.guest;
  std::fprintf(out,
               "  [OS Threads Info] CurrThread=0x%08X DefThread=0x%08X ActiveHead=0x%08X AlarmHead=0x%08X "
               "(TimeBase=%llu)\n",
               g.current_thread, g.default_thread, g.active_head, g.alarm_head, static_cast<ull>(g.timebase));
  // The second bound protects the fixed array when a snapshot was filled by hand with a larger
  // thread_count.
  for (u32 i = 0; i < g.thread_count && i < kStatsMaxThreads; ++i) {
    const StatsGuestThread& t = g.threads[i];
    std::fprintf(out,
                 "    Thread #%d [0x%08X]: state=%u(%s) prio=%u queue=0x%08X saved_pc=0x%08X saved_lr=0x%08X "
                 "sp=0x%08X\n",
                 static_cast<int>(i), t.address, static_cast<unsigned>(t.state), thread_state_name(t.state),
                 t.priority, t.queue, t.saved_pc, t.saved_lr, t.sp);
  }
  // The difference is taken unsigned, where wrapping is well defined, and then read as signed. An
  // alarm that is already due shows a negative value: fire 100 at time base 150 prints diff=-50.
  if (g.alarm_valid)
    std::fprintf(out, "  [OS Alarm] Head=0x%08X handler=0x%08X fire=%llu (diff=%lld)\n", g.alarm_head,
                 g.alarm_handler, static_cast<ull>(g.alarm_fire),
                 static_cast<long long>(static_cast<s64>(g.alarm_fire - g.timebase)));
  std::fprintf(out, "[Sync] PI=%08X mask=%08X PE=%04X drawDone=%u drawCb=%08X flip=%u pre=%08X post=%08X retraces=%u\n",
               s.pi_cause, s.pi_mask, static_cast<unsigned>(s.pe_interrupt_control),
               static_cast<unsigned>(g.draw_done), g.draw_callback, g.flip, g.pre_retrace, g.post_retrace,
               g.retraces);
  std::fprintf(out,
               "[FIFO regs] ctrl=%04X base=%04X%04X end=%04X%04X read=%04X%04X write=%04X%04X distance=%04X%04X "
               "PIwrite=%08X scene=%u\n",
               unsigned{s.cp_control}, unsigned{s.cp_base_hi}, unsigned{s.cp_base_lo}, unsigned{s.cp_end_hi},
               unsigned{s.cp_end_lo}, unsigned{s.cp_read_hi}, unsigned{s.cp_read_lo}, unsigned{s.cp_write_hi},
               unsigned{s.cp_write_lo}, unsigned{s.cp_distance_hi}, unsigned{s.cp_distance_lo}, s.pi_fifo_write,
               g.scene);
}

// Prints two kinds of values: totals since start straight from r, and means per frame of this
// window through per_ms and per. The means are measured against loop->prev_ring, which is replaced
// near the end.
void print_render_lines(FILE* out, const StatsSnapshot& s, double frames, StatsLoop* loop) {
  const u64* r = s.gx.slot;
  // A lower arena count means the ring's counters restarted, so all remembered slots are dropped
  // together. delta alone would miss a slot that has already passed its old value: remembered 100,
  // restarted and now 120, it would report 20 and not 120.
  if (r[kStatArenasExecuted] < loop->prev_ring.slot[kStatArenasExecuted]) loop->prev_ring = RenderPipelineStats{};
  const u64* p = loop->prev_ring.slot;
  const u64 f = s.frequency;
  // Captures p, which points into loop->prev_ring, so these helpers give useful results only until
  // prev_ring is overwritten. Example: a slot that grew by 1,200,000 ticks at 10,000,000 per
  // second over 60 frames gives 120 ms / 60 = 2.0 ms.
  auto per_ms = [&](u32 slot) { return ratio(ms(delta(r[slot], p[slot]), f), frames); };
  auto per = [&](u32 slot) { return ratio(static_cast<double>(delta(r[slot], p[slot])), frames); };

  // Totals since the counters began, divided neither by frames nor by time; the lines after it
  // carry the per-frame figures.
  std::fprintf(out,
               "[Render pipeline] packets=%llu bytes=%llu backend_ms_total=%.3f producer_wait_ms_total=%.3f "
               "cpu_worker=1 SDL_owner=main\n",
               static_cast<ull>(r[kStatArenasExecuted]), static_cast<ull>(r[kStatBytesExecuted]), ms(r[kStatBackendTicks], f),
               ms(r[kStatProducerWaitTicks], f));
  std::fprintf(out,
               "[Render pipeline60] backend_draw_ms=%.4f backend_copy_ms=%.4f backend_swap_ms=%.4f "
               "backend_work_ms=%.4f producer_wait_ms=%.4f\n",
               per_ms(kStatExecDrawTicks), per_ms(kStatExecCopyTicks), per_ms(kStatExecSwapTicks),
               per_ms(kStatBackendTicks), per_ms(kStatProducerWaitTicks));
  std::fprintf(out,
               "[Render sync60] backend_decode_ms=%.4f barrier_wait_ms=%.4f queue_wait_ms=%.4f "
               "barriers_per_frame=%.3f blocked_barriers_per_frame=%.3f queue_blocks_per_frame=%.3f "
               "pe_submits_per_frame=%.3f raw_draws_per_frame=%.3f raw_vertices_per_frame=%.0f "
               "captured_bytes_per_frame=%.0f ram_copies_per_frame=%.3f\n",
               per_ms(kStatExecDecodeTicks), per_ms(kStatBarrierWaitTicks), per_ms(kStatFreeArenaWaitTicks),
               per(kStatBarriers), per(kStatBlockingBarriers), per(kStatFullRingAcquisitions), per(kStatAsyncPeSubmits),
               per(kStatRawDraws), per(kStatRawVertices), per(kStatRestoredBytes), per(kStatLiveCopies));
  std::fprintf(out,
               "[Render snapshot60] capture_unique_bytes_per_frame=%.0f capture_reused_bytes_per_frame=%.0f "
               "capture_compare_ms=%.4f arenas=%u\n",
               per(kStatSnapshotStored), per(kStatSnapshotReused), per_ms(kStatSnapshotCompareTicks), 3u);
  // Must follow the last use of per_ms and per. Because p points into this record, a call after
  // the assignment would compare the new values with themselves and print zeros.
  loop->prev_ring = s.gx;
  // Safe after the assignment above because it reads totals through r, which points into the
  // snapshot and not into the loop state.
  std::fprintf(out, "[Render credits] frames_queued=%llu frames_presented=%llu frame_limit_ms_total=%.3f\n",
               static_cast<ull>(r[kStatFramesQueued]), static_cast<ull>(r[kStatFramesPresented]),
               ms(r[kStatFrameLimitTicks], f));
}

}  // namespace

float stats_fps(const StatsSnapshot& s) {
  // Unlike the other rates, this one avoids the division, so the title and the stats line show 0.0
  // and not inf or nan. Example for the normal path: 60 frames in 1,001 ms give about 59.9.
  if (s.elapsed_ms == 0) return 0.0f;
  return static_cast<float>(s.presented_frames) * 1000.0f / static_cast<float>(s.elapsed_ms);
}

void stats_format_title(char* out, size_t size, const StatsSnapshot& s) {
  // With size 0 there is no room even for the terminator, so out is left untouched. For larger
  // sizes snprintf cuts the text and still terminates it.
  if (size == 0) return;
  std::snprintf(out, size,
                "Korvane Quintel Vireo 2 - PC Port | %.1f FPS | Blocos: %llu | VBL: %u | INT: %u | GX: %.1f KB (%u "
                "draws) | PC: 0x%08X",
                static_cast<double>(stats_fps(s)), static_cast<ull>(s.slices), s.vbl_count, s.interrupt_count,
                static_cast<double>(s.fifo_bytes) / 1024.0, s.draws, s.guest.pc);
}

// Works line by line: the differences are taken while the text is being formatted, and the
// remembered values are replaced right after that line. Moving a store above its print would turn
// the figure into zero.
void stats_print_second(FILE* out, const StatsSnapshot& s, StatsLoop* loop) {
  const u64 f = s.frequency;
  const u64* gx = s.gx.slot;
  // Kept as floating point so that a block without presented frames prints inf or nan in the
  // per-frame figures instead of trapping on an integer division by zero.
  const double frames = static_cast<double>(s.presented_frames);
  const double seconds = static_cast<double>(s.elapsed_ms) / 1000.0;
  auto per_frame_ms = [&](u64 ticks) { return ratio(ms(ticks, f), frames); };

  std::fprintf(out, "[Native top] floor=%llu matrix_copy_bytes=%llu vector_transforms=%llu\n",
               static_cast<ull>(s.native_floor), static_cast<ull>(s.native_matrix_copy_bytes),
               static_cast<ull>(s.native_vector_transforms));
  std::fprintf(out, "[XFB VRAM] requested=%d copies=%llu resolves=%llu\n", static_cast<int>(s.xfb_in_vram_wanted),
               static_cast<ull>(gx[kStatXfbSlotStores]), static_cast<ull>(gx[kStatXfbSlotResolves]));
  // run_ticks is used directly because stats_second_tick zeroes it after every block. The render
  // and copy ticks are running totals, so they need the difference from the previous block.
  std::fprintf(out, "[Timing] CPU+GX=%.2f ms/frame render=%.2f readback+YUY2=%.2f\n", per_frame_ms(s.run_ticks),
               per_frame_ms(delta(gx[kStatRenderTicks], loop->prev_render_ticks)),
               per_frame_ms(delta(gx[kStatXfbCopyTicks], loop->prev_xfb_copy_ticks)));
  loop->prev_render_ticks = gx[kStatRenderTicks];
  loop->prev_xfb_copy_ticks = gx[kStatXfbCopyTicks];
  // Both pump values are per-block counts as well, zeroed by stats_second_tick, so no remembered
  // value is involved.
  std::fprintf(out, "[Host input] pump=%.3f ms/frame calls=%.2f/frame\n", per_frame_ms(s.pump_ticks),
               ratio(static_cast<double>(s.pump_calls), frames));
  const u64 texture_ticks = gx[kStatTextureCopyTicks];  // the parser's copies and the executor's
  std::fprintf(out, "[GX cost] vertices=%.2f ms/frame texture copy=%.2f parallel batches=%llu\n",
               per_frame_ms(delta(s.decode_ticks, loop->prev_decode_ticks)),
               per_frame_ms(delta(texture_ticks, loop->prev_texture_copy_ticks)),
               static_cast<ull>(s.parallel_batches));
  loop->prev_decode_ticks = s.decode_ticks;
  loop->prev_texture_copy_ticks = texture_ticks;
  // Mixes two divisors: copies and AX lists are per second of elapsed time, dispatches are per
  // presented frame. Example: 75 new copies in 1,250 ms give 60.0/s, whatever the frame rate was.
  std::fprintf(out, "[Progress] XFB copies=%.1f/s AX lists=%.1f/s active dispatches=%.0f/frame quantum=%u\n",
               ratio(static_cast<double>(delta(gx[kStatXfbCopies], loop->prev_xfb_copies)), seconds),
               ratio(static_cast<double>(delta(s.ax_lists, loop->prev_ax_lists)), seconds),
               ratio(static_cast<double>(s.job_dispatches), frames), s.quantum);
  loop->prev_xfb_copies = gx[kStatXfbCopies];
  loop->prev_ax_lists = s.ax_lists;
  std::fprintf(out,
               "[Skinning] native loop vertices=%llu accumulate=%llu envmap=%llu transform=%llu env_batches=%llu "
               "blend=%llu block_entries=%llu\n",
               static_cast<ull>(s.skin_loop_vertices), static_cast<ull>(s.skin_accumulate),
               static_cast<ull>(s.skin_envmap), static_cast<ull>(s.skin_transform),
               static_cast<ull>(s.skin_env_batches), static_cast<ull>(s.skin_blend),
               static_cast<ull>(s.native_block_entries));
  // Brace initialisation widens the 8-bit switches to match %u and would refuse to compile if a
  // field grew into a type that could lose bits.
  std::fprintf(out,
               "[Native RAM] inline=%u blocks=%u completion=%u pump=%u domain=%u m44=%u attrs=%u fbits=%u gpu_xf=%u "
               "vram_only=%u geometry_cache=%u\n",
               unsigned{s.sw_inline}, unsigned{s.sw_blocks}, unsigned{s.sw_completion}, unsigned{s.sw_pump},
               unsigned{s.sw_domain}, unsigned{s.sw_m44}, unsigned{s.sw_attrs}, unsigned{s.sw_fbits},
               unsigned{s.sw_gpu_xf}, unsigned{s.sw_vram_only}, unsigned{s.sw_geometry_cache});
  std::fprintf(out, "[SDK matrices] concat44=%llu gpu_xf_batches=%llu\n", static_cast<ull>(s.concat44),
               static_cast<ull>(s.gpu_xf_batches));
  std::fprintf(out, "[Texture cache] hits=%llu hash_bytes=%llu uploads=%llu EFB_readbacks=%llu\n",
               static_cast<ull>(gx[kStatTextureCacheHits]), static_cast<ull>(gx[kStatTextureHashBytes]),
               static_cast<ull>(gx[kStatTextureUploads]), static_cast<ull>(gx[kStatEfbReadbacks]));
  // Running totals, except for the two pending values at the end. VRAM_pending sits in a 64-bit
  // slot and is cut to its low 32 bits because its format is %u; passing the full slot would
  // mismatch the variadic argument.
  std::fprintf(out,
               "[GL driver] draws=%llu stream_bytes=%llu orphans=%llu shader_compiles=%llu uniform_queries=%llu "
               "vram_copies=%llu geometry_hits=%llu geometry_uploads=%llu xf_uniform_blocks=%llu merged_packets=%llu "
               "geometry_hashes=%llu dynamic_streams=%llu vram_only_copies=%llu vram_materializations=%llu "
               "VRAM_pending=%u DVD_pending=%u\n",
               static_cast<ull>(gx[kStatDraws]), static_cast<ull>(gx[kStatStreamBytes]),
               static_cast<ull>(gx[kStatOrphans]), static_cast<ull>(gx[kStatShaderCompiles]),
               static_cast<ull>(gx[kStatUniformQueries]), static_cast<ull>(gx[kStatVramCopies]),
               static_cast<ull>(gx[kStatGeometryHits]), static_cast<ull>(gx[kStatGeometryUploads]),
               static_cast<ull>(gx[kStatXfUniformBlocks]), static_cast<ull>(gx[kStatMergedPackets]),
               static_cast<ull>(gx[kStatGeometryHashes]), static_cast<ull>(gx[kStatDynamicStreams]),
               static_cast<ull>(gx[kStatVramOnlyCopies]), static_cast<ull>(gx[kStatVramMaterializations]),
               static_cast<u32>(gx[kStatVramPending] & 0xFFFFFFFFu), s.dvd_pending);
  const u64 hits = delta(s.vertex_cache_hits, loop->prev_vertex_hits);
  const u64 misses = delta(s.vertex_cache_misses, loop->prev_vertex_misses);
  // A block without lookups reports 0.0% instead of nan. Otherwise it is the share of hits in this
  // block: 300 hits and 100 misses give 75.0%.
  const double reuse = hits + misses ? static_cast<double>(hits) * 100.0 / static_cast<double>(hits + misses) : 0.0;
  std::fprintf(out, "[Vertex cache] hits=%llu misses=%llu reuse=%.1f%%\n", static_cast<ull>(hits),
               static_cast<ull>(misses), reuse);
  // These belong to the per-second block alone. The 60-frame lines keep their own copies of the
  // same two counters, so either block can print at any time without shortening the other's
  // interval.
  loop->prev_vertex_hits = s.vertex_cache_hits;
  loop->prev_vertex_misses = s.vertex_cache_misses;
  std::fprintf(out,
               "[Runtime Stats] %.1f FPS | Blocos: %llu | VBL: %u | INT: %u | GX: %.1f KB (%u draws) | XFB=0x%08X | "
               "PC: 0x%08X | RunBits: 0x%08X\n",
               static_cast<double>(stats_fps(s)), static_cast<ull>(s.slices), s.vbl_count, s.interrupt_count,
               static_cast<double>(s.fifo_bytes) / 1024.0, s.draws, s.xfb_current, s.guest.pc, s.guest.run_bits);
  print_guest_lines(out, s);
  // Pushes the block out at once, so that output sent to a file or a pipe is current even if the
  // program stops abruptly later.
  std::fflush(out);
}

// Means per frame use report.frames, the length of the window, and not presented_frames, which
// belongs to the per-second block. The caller prints the frame-phase line after this function
// returns.
void stats_print_window(FILE* out, const StatsSnapshot& s, const FramePhaseReport& report, StatsLoop* loop) {
  const u64 f = s.frequency;
  const double frames = static_cast<double>(report.frames);
  // The three helpers return the growth since the last window and overwrite the remembered value
  // in the same step. Each remembered field may therefore be passed once per window; a second call
  // with it would see no growth and return 0.
  auto per_ms = [&](u64 now, u64& before) {
    const double v = ratio(ms(delta(now, before), f), frames);
    before = now;
    return v;
  };
  // Same scheme for plain amounts such as bytes: 6,000 new bytes over 60 frames give 100.
  auto per = [&](u64 now, u64& before) {
    const double v = ratio(static_cast<double>(delta(now, before)), frames);
    before = now;
    return v;
  };
  // Returns the growth undivided, for lines that show counts for the whole window.
  auto count = [](u64 now, u64& before) {
    const u64 v = delta(now, before);
    before = now;
    return static_cast<ull>(v);
  };

  // Stored in constants first, because the helper changes the loop state; the print below then has
  // no side effects in its arguments.
  const ull hosts = count(s.dispatch_hosts, loop->prev_dispatch_hosts);
  const ull calls = count(s.dispatch_calls, loop->prev_dispatch_calls);
  const ull links = count(s.dispatch_links, loop->prev_dispatch_links);
  const ull budget_stops = count(s.dispatch_budget_stops, loop->prev_dispatch_budget_stops);
  const ull fence_stops = count(s.dispatch_fence_stops, loop->prev_dispatch_fence_stops);
  std::fprintf(out, "[Dispatch60] enabled=%u hosts=%llu calls=%llu links=%llu budget_stops=%llu fence_stops=%llu\n",
               unsigned{s.dispatch_chain_enabled}, hosts, calls, links, budget_stops, fence_stops);

  const GuestFrameBoundary& b = s.boundary;
  // A reference, not a copy: pb changes as soon as prev_boundary is assigned, so every difference
  // against it has to be formatted before that assignment.
  const GuestFrameBoundary& pb = loop->prev_boundary;
  // Most figures are growth since the last window. max_dispatches and pending are shown as they
  // stand: a maximum and a current state have no meaningful difference.
  std::fprintf(out,
               "[Guest budget60] quota=%u quantum=%u completed=%llu submitted=%llu empty=%llu watchdog_jobs=%llu "
               "over_base=%llu idle_jumps=%llu idle_tb_skipped=%llu retrace_waits=%llu max_dispatches=%llu "
               "pending=%d\n",
               kFramedQuota, s.quantum, static_cast<ull>(delta(b.completed, pb.completed)),
               static_cast<ull>(delta(b.submitted, pb.submitted)), static_cast<ull>(delta(b.empty, pb.empty)),
               static_cast<ull>(delta(b.watchdog_jobs, pb.watchdog_jobs)),
               static_cast<ull>(delta(b.over_base, pb.over_base)),
               static_cast<ull>(delta(b.idle_jumps, pb.idle_jumps)),
               static_cast<ull>(delta(b.idle_tb_skipped, pb.idle_tb_skipped)),
               static_cast<ull>(delta(b.retrace_waits, pb.retrace_waits)), static_cast<ull>(b.max_dispatches),
               static_cast<int>(b.pending));
  std::fprintf(out, "[Guest boundary60] rendered_deadline=%llu\n",
               static_cast<ull>(delta(b.rendered_deadline, pb.rendered_deadline)));
  // Taken over as a whole after the last use of pb. The record also holds the fields that
  // stats_window_tick zeroes, which does no harm because they are never compared with the
  // remembered ones.
  loop->prev_boundary = b;
  // No differences here: stats_window_tick clears these three counters after each window, so the
  // raw values already cover just this window.
  std::fprintf(out, "[Guest dispatch60] dispatches=%llu peak_dispatches=%llu completed=%llu\n",
               static_cast<ull>(b.dispatches), static_cast<ull>(b.peak_dispatches),
               static_cast<ull>(b.dispatch_frames));

  std::fprintf(out, "[FIFO60] stores=%llu lines=%llu incomplete_deferrals=%llu parser_calls=%llu\n",
               static_cast<ull>(s.fifo_stores), static_cast<ull>(s.fifo_lines),
               static_cast<ull>(s.fifo_incomplete_deferrals), static_cast<ull>(s.fifo_parser_calls));
  std::fprintf(out,
               "[Fast modes] fast_float=%d dirty_tracking=%d watch_queries=%llu dirty_pages=%llu tracked_spans=%llu "
               "hash_fallbacks=%llu\n",
               static_cast<int>(s.fast_float), 0, 0ull, 0ull, 0ull, 0ull);

  // Calls to per_ms and per must pair each counter with its own remembered field. A mix-up would
  // still compile, but it would corrupt this figure and also the other one in the next window.
  const double page_query = per_ms(s.memo_page_query_ticks, loop->prev_memo_page_query_ticks);
  const double input_hash = per_ms(s.memo_hash_ticks, loop->prev_memo_hash_ticks);
  const double input_lookup = per_ms(s.memo_lookup_ticks, loop->prev_memo_lookup_ticks);
  const double ram_key = per(s.memo_ram_key_bytes, loop->prev_memo_ram_key_bytes);
  const double version_key = per(s.memo_version_key_bytes, loop->prev_memo_version_key_bytes);
  const double miss_decode = per_ms(s.memo_miss_decode_ticks, loop->prev_memo_miss_decode_ticks);
  std::fprintf(out,
               "[GX key60] page_query_ms=%.4f input_hash_ms=%.4f input_lookup_ms=%.4f ram_key_bytes=%.0f "
               "version_key_bytes=%.0f decode_miss_ms=%.4f\n",
               page_query, input_hash, input_lookup, ram_key, version_key, miss_decode);
  std::fprintf(out,
               "[GX async60] async_jobs=%llu async_vertices=%llu async_worker_ms=%.4f async_wait_ms=%.4f "
               "async_snapshot_ms=%.4f\n",
               0ull, 0ull, 0.0, 0.0, 0.0);
  std::fprintf(out,
               "[GX async reuse60] async_vertex_hits=%llu async_vertex_misses=%llu async_drains=%llu "
               "async_peak_pending=%llu\n",
               0ull, 0ull, 0ull, 0ull);
  const ull tlut_sync = count(s.tlut_loads, loop->prev_tlut_loads);
  std::fprintf(out,
               "[GX image60] async_enabled=%d immutable_images=%d image_cache_hits=%llu image_copy_bytes=%llu "
               "palette_cache_hits=%llu palette_copy_bytes=%llu tlut_deferred=%llu tlut_sync=%llu "
               "image_fallbacks=%llu\n",
               0, 0, 0ull, 0ull, 0ull, 0ull, 0ull, tlut_sync, 0ull);

  // The same counters feed [Vertex cache] in the per-second block, but they are compared here with
  // the prev_window fields. Sharing one remembered value would make whichever block prints second
  // see only the growth since the first.
  const ull decoded_hits = count(s.vertex_cache_hits, loop->prev_window_hits);
  const ull decoded_misses = count(s.vertex_cache_misses, loop->prev_window_misses);
  const double key = per_ms(s.decode_key_ticks, loop->prev_key_ticks);
  const double wait = per_ms(s.decode_wait_ticks, loop->prev_wait_ticks);
  const double main_ms = per_ms(s.decode_main_ticks, loop->prev_main_ticks);
  // The three vbo times come from the rendering record, which stats_gather fills from the ring or
  // from the stages themselves. They are therefore printed whether or not the pipeline runs.
  const double vbo_hash = per_ms(s.gx.slot[kStatVboHashTicks], loop->prev_vbo_hash_ticks);
  const double vbo_lookup = per_ms(s.gx.slot[kStatVboLookupTicks], loop->prev_vbo_lookup_ticks);
  const double vbo_repack = per_ms(s.gx.slot[kStatVboRepackTicks], loop->prev_vbo_repack_ticks);
  std::fprintf(out,
               "[GX60] decoded_hits=%llu decoded_misses=%llu key_ms=%.4f worker_wait_ms=%.4f vertex_main_ms=%.4f "
               "vbo_hash_ms=%.4f vbo_lookup_ms=%.4f vbo_repack_ms=%.4f\n",
               decoded_hits, decoded_misses, key, wait, main_ms, vbo_hash, vbo_lookup, vbo_repack);

  // When the pipeline is off, prev_ring stays as it was, because the slots in s.gx then come from
  // a different source and must not be remembered as ring values.
  if (s.pipeline) print_render_lines(out, s, frames, loop);
  std::fflush(out);
}

// Starts from a cleared view, so whatever is not reached below stays 0. Everything beyond the CPU
// registers goes through the stats_peek helpers, which give 0 for an address outside memory.
void stats_read_guest(StatsGuestView* g, const CpuState* cpu, u32 scene_object) {
  *g = StatsGuestView{};
  g->pc = cpu->pc;
  g->lr = cpu->lr;
  g->msr = cpu->msr;
  g->timebase = cpu->timebase;
  const u32 r13 = cpu->gpr[13];
  // Example: r13 = 0x80400000 reads the word at 0x803F9C58. Before the guest has set up r13 the
  // test yields 0 without a read.
  g->run_bits = r13 >= GC_RAM_BASE ? stats_peek32(cpu, r13 - 0x63A8u) : 0;
  // These four words lie at fixed addresses in low guest memory, so they can be read without r13
  // and before any thread exists; they are then simply whatever RAM holds.
  g->current_thread = stats_peek32(cpu, 0x800000E4u);
  g->default_thread = stats_peek32(cpu, 0x800000DCu);
  g->active_head = stats_peek32(cpu, 0x800000E0u);
  g->alarm_head = stats_peek32(cpu, 0x800000ECu);

  // At most eight threads from the active queue (or the default thread),
  // following the next-thread links while they stay in RAM.
  u32 t = stats_in_ram(cpu, g->active_head, 1) ? g->active_head : g->default_thread;
  // The limit of eight also ends a list that loops back on itself, and a zero link ends the walk
  // because address 0 is not in the 0x80000000 view. The range test covers just the first byte of
  // a thread; fields that would run past the end of RAM read as 0.
  while (g->thread_count < kStatsMaxThreads && stats_in_ram(cpu, t, 1)) {
    StatsGuestThread& th = g->threads[g->thread_count++];
    th.address = t;
    th.state = stats_peek16(cpu, t + 0x2C8u);
    th.priority = stats_peek32(cpu, t + 0x2D0u);
    th.queue = stats_peek32(cpu, t + 0x2DCu);
    th.saved_pc = stats_peek32(cpu, t + 0x198u);
    th.saved_lr = stats_peek32(cpu, t + 0x84u);
    th.sp = stats_peek32(cpu, t + 0x04u);
    // Read last, because t is the base address of all the fields above.
    t = stats_peek32(cpu, t + 0x2FCu);
  }

  // Tested before any read through the pointer; without a valid head, alarm_valid stays 0 and the
  // [OS Alarm] line is left out.
  if (stats_in_ram(cpu, g->alarm_head, 1)) {
    g->alarm_valid = 1;
    g->alarm_handler = stats_peek32(cpu, g->alarm_head);
    // The 64-bit time is stored high word first. The high word is widened before the shift, since
    // shifting a 32-bit value by 32 is undefined. Example: words 1 and 2 give 0x100000002.
    g->alarm_fire = (u64{stats_peek32(cpu, g->alarm_head + 8)} << 32) | stats_peek32(cpu, g->alarm_head + 12);
  }

  // These reads have no test of r13. A small r13 wraps around in unsigned arithmetic, for example
  // 0 - 0x62E8 to 0xFFFF9D18, and the peek helper then decides by the resulting address.
  g->draw_done = stats_peek8(cpu, r13 - 0x62E8u);
  g->draw_callback = stats_peek32(cpu, r13 - 0x62ECu);
  g->flip = stats_peek32(cpu, r13 - 0x7468u);
  g->pre_retrace = stats_peek32(cpu, r13 - 0x625Cu);
  g->post_retrace = stats_peek32(cpu, r13 - 0x6258u);
  g->retraces = stats_peek32(cpu, r13 - 0x626Cu);
  // The test keeps a missing scene object from being read as address 8; the view then reports
  // scene 0.
  g->scene = scene_object ? stats_peek32(cpu, scene_object + 8) : 0;
}
