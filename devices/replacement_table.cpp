/*
 * Gives each guest address about to be dispatched to a sorted table of handlers, which act in
 * place of the translated code or just ahead of it. A handler that returns true must leave cpu.pc
 * where the guest goes on; one that returns false lets the translated code run, even after it has
 * printed a trace or adjusted guest registers or memory. An address without an entry goes on to a
 * check for jumps into the data range. The handlers share replacement_state, whose counters thin
 * out the log and whose null-call fields tie two dispatches together. The Lua error trace stands
 * apart and tests cpu.pc itself.
 */
#include "devices/replacement_table.h"

#include <cstdio>
#include <cstring>

#include "cpu/chain_credit.h"
#include "cpu/device_links.h"
#include "cpu/dispatch.h"
#include "cpu/frame_links.h"
#include "cpu/host_thread.h"
#include "devices/card_library.h"
#include "devices/dvd_vfs.h"
#include "devices/guest_ram.h"
#include "devices/hle_callbacks.h"
#include "devices/input.h"
#include "native/native_kernels.h"
#include "shared/file_utf8.h"
#include "shared/guest_fixed_entries.h"

// last_scene_state starts at all ones rather than 0, so that a scene first seen in state 0 still
// counts as a change and is printed.
ReplacementState replacement_state = {{}, 0xFFFFFFFFu, 0, 0, 0, 0, 0, {}, 0, 0, 0};
// Holds r3 of the latest trace_scene_object call as a guest address; it is stored before the range
// check and may lie outside RAM.
u32 scene_object = 0;

namespace {

using Handler = bool (*)(CpuState* cpu, u32 pc);

ReplacementCounters& counters() { return replacement_state.counters; }

// Standard output may be buffered when it is redirected; flushing keeps the last lines if the
// process dies soon after.
void flush() { std::fflush(stdout); }

// Increments a counter and tells whether the count before was below limit.
bool first(u32& counter, u32 limit) { return counter++ < limit; }

// Does what the guest's own return instruction would do. It fits only where lr still holds the
// caller's address and no stack frame has been opened, so a handler in the middle of a function
// must set pc itself.
bool return_to_caller(CpuState* cpu) {
  cpu->pc = cpu->lr;
  return true;
}

// Guest text made safe to print: printable ASCII as it is, everything else
// as an escape. out has room for 4 * strlen(in) + 1 bytes.
void escape_text(const char* in, char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  char* o = out;
  // Reads the bytes as unsigned: with a signed char, a byte from 0x80 up would be negative and c
  // >> 4 would index before kHex. Byte 0xE9 becomes the four characters \xE9, the worst case
  // behind the size of out.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; ++p) {
    const unsigned char c = *p;
    // The backslash is doubled so that a literal \n in the guest's text can be told from an
    // escaped line break.
    if (c == '\n') {
      *o++ = '\\';
      *o++ = 'n';
    } else if (c == '\\') {
      *o++ = '\\';
      *o++ = '\\';
    } else if (c >= 0x20 && c < 0x7F) {
      *o++ = static_cast<char>(c);
    } else {
      *o++ = '\\';
      *o++ = 'x';
      *o++ = kHex[c >> 4];
      *o++ = kHex[c & 15];
    }
  }
  *o = 0;
}

// A guest string of at most max bytes, escaped into out (4 * max + 1 bytes).
void guest_text(const CpuState* cpu, u32 address, u32 max, char* raw, char* out) {
  // raw is scratch space of max + 1 bytes and can be used again after the call, since out holds
  // the finished text.
  guest_copy_string(cpu, address, raw, max);
  escape_text(raw, out);
}

// ---- Handled entries ----

constexpr u32 kDvdBlockRoom = 0x30;
constexpr u32 kDvdRefusedLogFirst = 5;
constexpr u32 kDvdRefusedLogEvery = 100;
constexpr u32 kDvdQueuedLogMax = 8;

// Takes over the disc read completely: r3 returns 1 when the read was queued and 0 when it was
// refused, and the translated routine runs in neither case. Completion comes later through the
// callback ring.
bool disc_read(CpuState* cpu, u32) {
  const u32 block = cpu->gpr[3], dst = cpu->gpr[4], len = cpu->gpr[5], off = cpu->gpr[6], callback = cpu->gpr[7];
  // Command block with its 48 bytes, destination range inside RAM (it may
  // end exactly at the end), and room on the callback ring for completion.
  const bool block_ok = in_ram(cpu, block, kDvdBlockRoom);
  // The offset is tested against the RAM size first, so the subtraction after it cannot wrap, and
  // 64 bits keep a huge len from overflowing. With 0x01800000 bytes of RAM, dst 0x817FFFF0 leaves
  // 16 bytes: len 16 passes and len 17 is refused.
  const bool dst_ok = dst >= GC_RAM_BASE && u64{dst} - GC_RAM_BASE <= cpu->ram_size &&
                      u64{len} <= u64{cpu->ram_size} - (u64{dst} - GC_RAM_BASE);
  // These refusals come before anything is queued or written, so the guest's command block stays
  // as it was.
  if (!block_ok || !dst_ok || hle_callbacks_queued() >= kHleCallbackRingSize) {
    cpu->gpr[3] = 0;
    return return_to_caller(cpu);
  }
  // Queueing comes before the writes to the block, so a refused read never leaves a block marked
  // busy with no completion to follow.
  if (!dvd_vfs_queue_read(block, dst, len, off, callback, false)) {
    const u32 in_flight = dvd_vfs_pending_reads();
    // Only a refusal with the queue full is counted and logged, the first five times and then at
    // every hundredth; the guest may retry often while reads are in flight.
    if (in_flight >= kDvdMaxPendingReads) {
      const u32 n = ++counters().dvd_refused_full;
      if (n <= kDvdRefusedLogFirst || n % kDvdRefusedLogEvery == 0)
        std::fprintf(stderr, "[DVD refused #%u] %u reads in flight; off=%08X len=%u callback=%08X\n", n, in_flight,
                     off, len, callback);
    }
    cpu->gpr[3] = 0;
    return return_to_caller(cpu);
  }
  guest_poke32(cpu, block + 8, 1);    // command: read
  guest_poke32(cpu, block + 12, 1);   // state: busy
  guest_poke32(cpu, block + 16, off);
  guest_poke32(cpu, block + 20, len);
  guest_poke32(cpu, block + 24, dst);
  guest_poke32(cpu, block + 28, 0);
  guest_poke32(cpu, block + 32, 0);
  // The callback is kept in the block as well as passed to dvd_vfs_queue_read above.
  guest_poke32(cpu, block + 40, callback);
  const u32 n = ++counters().dvd_queued;
  if (n <= kDvdQueuedLogMax)
    std::printf("[DVD queued #%u] off=%08X len=%u callback=%08X\n", n, off, len, callback);
  cpu->gpr[3] = 1;
  return return_to_caller(cpu);
}

// Serves both pad-read addresses; pc is used only to show in the log which one was entered. r3
// carries the guest's status buffer in and the mask of connected ports out.
bool pad_read(CpuState* cpu, u32 pc) {
  const HostPadState* snapshot = host_thread_state()->pad_snapshot;
  // A snapshot set for this host thread takes precedence over the live host_pads, and the one
  // pointer chosen here feeds both the guest's records and the log.
  const HostPadState* pads = snapshot ? snapshot : host_pads;
  const u32 mask = input_store_pad_status(cpu, cpu->gpr[3], pads);
  const u32 before = counters().pad_reads++;
  const u32 n = before + 1;
  const bool pressed = pads[0].buttons || pads[1].buttons || pads[2].buttons || pads[3].buttons;
  // Logs the first three calls, and after that calls 60, 120 and so on, but only if a button is
  // down at that very call.
  if (before < 3 || (pressed && n % 60 == 0)) {
    std::printf("[HLE PADRead 0x%08X #%u] mask=%08X buttons=%04X/%04X/%04X/%04X caller=%08X\n", pc, n, mask,
                pads[0].buttons, pads[1].buttons, pads[2].buttons, pads[3].buttons, cpu->lr);
  }
  cpu->gpr[3] = mask;
  return return_to_caller(cpu);
}

// Reports success (1) to the guest without running its own pad setup.
bool pad_init(CpuState* cpu, u32) {
  std::printf("[HLE PADInit 0x802D76D0] PAD Subsystem inicializado com sucesso (caller=0x%08X)\n", cpu->lr);
  flush();
  cpu->gpr[3] = 1;
  return return_to_caller(cpu);
}

// The guest carries on after the call as if the reset had returned, with r3 left as the caller set
// it.
bool reset_system(CpuState* cpu, u32) {
  std::printf(
      "[HLE OSResetSystem 0x802C50DC] Console reset evitado; avancando para proxima cena! (caller=0x%08X)\n",
      cpu->lr);
  flush();
  return return_to_caller(cpu);
}

bool return_zero(CpuState* cpu, u32) {
  cpu->gpr[3] = 0;
  return return_to_caller(cpu);
}

bool return_one(CpuState* cpu, u32) {
  cpu->gpr[3] = 1;
  return return_to_caller(cpu);
}

// For routines skipped outright: r3 keeps the caller's first argument, which is then also what the
// caller sees as the result.
bool return_unchanged(CpuState* cpu, u32) { return return_to_caller(cpu); }

bool card_call(CpuState* cpu, u32 pc) { return card_hle_call(cpu, pc); }

bool callback_return(CpuState* cpu, u32) { return hle_callbacks_return(cpu); }

// ---- Traced entries (all decline) ----

bool trace_dvd_read_async(CpuState* cpu, u32) {
  std::printf("[DVDReadAsync 0x802B6BA4] info=0x%08X dst=0x%08X len=%u off=%u (caller=0x%08X)\n", cpu->gpr[3],
              cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->lr);
  flush();
  return false;
}

// first() has already raised the counter when the line is printed, so the numbers run from 1 to
// 15.
bool trace_game_read(CpuState* cpu, u32) {
  if (first(counters().game_read, 15)) {
    std::printf("[Game Read 0x80222EA8 #%u] handle=0x%08X dst=0x%08X len=%u (caller=0x%08X)\n", counters().game_read,
                cpu->gpr[3], cpu->gpr[4], cpu->gpr[5], cpu->lr);
    flush();
  }
  return false;
}

bool trace_dvd_low_command(CpuState* cpu, u32) {
  std::printf("[DVDLowCommand 0x802BC754] cmd=0x%08X (caller=0x%08X)\n", cpu->gpr[3], cpu->lr);
  flush();
  return false;
}

constexpr u32 kReportMax = 255;

// Prints the format string alone, without filling in its arguments, and then lets the guest's own
// routine run.
bool trace_os_report(CpuState* cpu, u32) {
  if (!in_ram(cpu, cpu->gpr[3])) return false;
  char raw[kReportMax + 1];
  char text[4 * kReportMax + 1];
  guest_text(cpu, cpu->gpr[3], kReportMax, raw, text);
  std::printf("[OSReport 0x802C06BC] %s\n", text);
  flush();
  return false;
}

constexpr u32 kPanicTextMax = 127;
constexpr int kStackWalkFrames = 12;

// Expects the file name in r3, the line in r4 and the message format in r5; the message is shown
// with its arguments not filled in. The one raw buffer serves both strings because each is escaped
// before the next is copied.
bool trace_os_panic(CpuState* cpu, u32) {
  char raw[kPanicTextMax + 1];
  char file[4 * kPanicTextMax + 1];
  char message[4 * kPanicTextMax + 1];
  guest_text(cpu, cpu->gpr[3], kPanicTextMax, raw, file);
  guest_text(cpu, cpu->gpr[5], kPanicTextMax, raw, message);
  const u32 line = cpu->gpr[4];
  std::printf("\n====================================================================\n");
  std::printf("OSPanic interceptado: %s (linha %u)\n", message, line);
  std::printf("[OSPanic 0x802C075C] File: '%s' | Line: %u | Msg: '%s' (caller=0x%08X)\n", file, line, message, cpu->lr);
  std::printf("--- CALLSTACK TRACE ---\n");
  u32 sp = cpu->gpr[1];
  for (int frame = 0; frame < kStackWalkFrames && in_ram(cpu, sp); ++frame) {
    // The word at sp points to the caller's frame and the word at sp + 4 is a saved link register,
    // so following the first word walks outwards through the callers.
    const u32 next = guest_peek32(cpu, sp);
    std::printf("  Frame #%d: SP=0x%08X LR=0x%08X\n", frame, sp, guest_peek32(cpu, sp + 4));
    // The stack grows down, so each outer frame must lie higher. A link that is equal or lower
    // means the end or a damaged chain, and stopping there keeps the walk from looping.
    if (next <= sp || !in_ram(cpu, next)) break;
    sp = next;
  }
  std::printf("====================================================================\n\n");
  flush();
  return false;
}

bool trace_panic_error(CpuState* cpu, u32) {
  std::printf("[Panic/Error 0x802C1534] r3=0x%08X r4=0x%08X r5=0x%08X r6=0x%08X (caller=0x%08X)\n", cpu->gpr[3],
              cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->lr);
  flush();
  return false;
}

// The guest spins at this address, so one line is enough.
bool trace_halt(CpuState* cpu, u32) {
  if (first(counters().halt, 1)) {
    std::printf("[PPCHalt 0x802D6458] System entered PPCHalt spin loop (caller=0x%08X)!\n", cpu->lr);
    flush();
  }
  return false;
}

bool trace_scene_ui(CpuState* cpu, u32) {
  const u32 before = counters().scene_ui++;
  // Prints calls 1, 2 and 3, then 60, 120 and so on.
  if (before < 3 || counters().scene_ui % 60 == 0) {
    std::printf(">>> [Scene UI Start 0x8014B4B4] obj=0x%08X (caller=0x%08X) <<<\n", cpu->gpr[3], cpu->lr);
    flush();
  }
  return false;
}

bool trace_scene_set_state(CpuState* cpu, u32) {
  std::printf("[SceneSetState] scene=0x%08X requested=%u caller=0x%08X\n", cpu->gpr[3], cpu->gpr[4], cpu->lr);
  return false;
}

constexpr u32 kSceneObjectRoom = 0x98;

// Prints only when the state word at obj + 8 differs from the last one seen. The last state is
// kept once for all objects, so two objects in different states that take turns print each time.
bool trace_scene_object(CpuState* cpu, u32) {
  const u32 obj = cpu->gpr[3];
  scene_object = obj;
  if (!in_ram(cpu, obj, kSceneObjectRoom)) return false;
  const u32 state = guest_peek32(cpu, obj + 8);
  if (state == replacement_state.last_scene_state) return false;
  replacement_state.last_scene_state = state;
  std::printf("[Scene] obj=%08X state=%u front=%08X back=%08X load=%u pending=%u\n", obj, state,
              guest_peek32(cpu, obj + 0x3C), guest_peek32(cpu, obj + 0x40), guest_peek32(cpu, obj + 0x90),
              guest_peek32(cpu, obj + 0x94));
  return false;
}

// Serves three table addresses with one counter, so the limit of ten covers them together; pc
// tells them apart in the log.
bool trace_display_probe(CpuState* cpu, u32 pc) {
  if (!first(counters().display_probe, 10)) return false;
  const u32 r13 = cpu->gpr[13];
  // The offsets count back from r13; until the guest has set r13 to an address in RAM or above,
  // the values read as 0.
  auto sda = [&](u32 back) { return r13 < GC_RAM_BASE ? 0u : guest_peek32(cpu, r13 - back); };
  const u32 desc0 = sda(0x674C), desc1 = sda(0x6750), idx = sda(0x6748), px0 = sda(0x6784), px1 = sda(0x6780);
  std::printf("[Display Probe 0x%08X #%u] desc0=0x%08X desc1=0x%08X px0=0x%08X px1=0x%08X idx=%u\n", pc,
              counters().display_probe, desc0, desc1, px0, px1, idx);
  if (in_ram(cpu, desc0, 32)) {
    std::printf("  [desc0 0x%08X]: [0]=0x%08X [4]=0x%08X [8]=0x%08X [12]=0x%08X [16]=0x%08X\n", desc0,
                guest_peek32(cpu, desc0), guest_peek32(cpu, desc0 + 4), guest_peek32(cpu, desc0 + 8),
                guest_peek32(cpu, desc0 + 12), guest_peek32(cpu, desc0 + 16));
  }
  flush();
  return false;
}

// ---- Game fixes ----

constexpr u32 kSceneListEnd = 0x801CE05C;

// Repairs a list head whose first word is still 0 and then declines, so the translated code goes
// on with the list already valid.
bool fix_list_head(CpuState* cpu, u32) {
  const u32 head = cpu->gpr[3];
  if (!in_ram(cpu, head, 4) || guest_peek32(cpu, head) != 0) return false;
  // An empty circular list head points to itself.
  guest_poke32(cpu, head, head);
  if (first(counters().list_head, 10)) {
    std::printf("[Scene List Init 0x801CDFAC #%u] Lista circular vazia detectada em 0x%08X; definindo head=self!\n",
                counters().list_head, head);
    flush();
  }
  return false;
}

// Runs inside the guest's list walk, with the current node at r1 + 8 and the end marker in r23. A
// node that is in RAM and is not the marker lets the walk continue; reaching the marker or a bad
// pointer leaves the loop.
bool fix_list_end(CpuState* cpu, u32) {
  const u32 r1 = cpu->gpr[1];
  const u32 node = r1 < GC_RAM_BASE ? 0 : guest_peek32(cpu, r1 + 8);
  const u32 sentinel = cpu->gpr[23];
  if (in_ram(cpu, node) && node != sentinel) return false;
  cpu->pc = kSceneListEnd;
  const u32 before = counters().list_end++;
  if (before < 10 || counters().list_end % 60 == 0) {
    std::printf(
        "[Scene Node Break 0x801CDFE4 #%u] Fim da lista alcancado (node=0x%08X, sentinel=0x%08X). Avancando para "
        "0x801CE05C!\n",
        counters().list_end, node, sentinel);
    flush();
  }
  return true;
}

// Entered in the middle of a function whose frame is open, so it jumps to the epilogue, which
// restores the stack, instead of returning through lr. Any other value in r30 runs on normally.
bool fix_audio_alloc(CpuState* cpu, u32) {
  if (cpu->gpr[30] != 0xFFFFFFFFu) return false;
  cpu->pc = 0x802124D0;  // the function's epilogue
  const u32 before = counters().audio_alloc++;
  if (before < 5 || counters().audio_alloc % 300 == 0) {
    std::printf("[Audio Alloc 0x80212490 #%u] r30=0xFFFFFFFF (sem evento). Pulando para epilogo 0x802124D0!\n",
                counters().audio_alloc);
    flush();
  }
  return true;
}

// The single-precision value nearest 4/3, widened.
constexpr f64 kWidescreenScale = 1.3333333730697632;

// Multiplies the first two floating-point arguments by 4/3 and declines, so the guest routine runs
// on the widened values: 300 becomes about 400. Only aspect setting 1 does this.
bool fix_widescreen(CpuState* cpu, u32) {
  if (replacement_state.aspect_ratio != 1) return false;
  for (int r : {1, 2}) {
    cpu->fpr[r] = cpu->fpr[r] * kWidescreenScale;
    // A single-precision result fills both halves of a paired register, so ps1 has to follow or
    // paired code would still see the old value.
    cpu->ps1[r] = cpu->fpr[r];
  }
  return false;
}

constexpr u32 kNullDumpMax = 5;

// Raises the counter that null_call compares with kNullDumpMax; the dump changes no guest state.
void null_call_dump(CpuState* cpu) {
  const u32 n = ++counters().null_dump;
  const u32 r1 = cpu->gpr[1], r31 = cpu->gpr[31];
  std::printf("[DISPATCH 0 #%d] Address 0 jumped to! LR=0x%08X r1=0x%08X r12=0x%08X r31=0x%08X\n",
              static_cast<int>(n), cpu->lr, r1, cpu->gpr[12], r31);
  std::printf("  Stack at r1 (0x%08X):", r1);
  for (int off = 0; off < 32; off += 4) std::printf(" +%d: 0x%08X", off, guest_peek32(cpu, r1 + off));
  std::printf("\n");
  if (in_ram(cpu, r31)) {
    std::printf("  Memory at r31 (0x%08X):", r31);
    for (int off = -8; off <= 16; off += 4)
      std::printf(" [%+d]: 0x%08X", off, guest_peek32(cpu, r31 + static_cast<u32>(off)));
    std::printf("\n");
  }
  flush();
}

// Picks a way out of a call through a null pointer by looking at lr: with lr 0 it unwinds one
// stack frame, from the node callback it leaves the list walk, and otherwise it returns to the
// caller. r3 stays as it was, so the caller sees its own argument as the result.
bool null_call(CpuState* cpu, u32 pc) {
  ReplacementState& st = replacement_state;
  // The dispatcher tries a declined 0 again as 0x80000000: the same call.
  const bool retry = pc == GC_RAM_BASE && st.null_declined && st.null_lr == cpu->lr && st.null_r1 == cpu->gpr[1];
  // Cleared on entry, so the mark serves for one retry at most; it is set again only where address
  // 0 is declined below.
  st.null_declined = 0;
  if (!retry && counters().null_dump < kNullDumpMax) null_call_dump(cpu);

  const u32 lr = cpu->lr;
  if (lr == 0) {
    // With no return address in lr, the caller's is taken from the stack: if r1 is 0x80400000 and
    // the word there is 0x80400020, the return address is read at 0x80400024.
    const u32 caller_sp = guest_peek32(cpu, cpu->gpr[1]);
    const u32 caller_lr = caller_sp == 0 ? 0 : guest_peek32(cpu, caller_sp + 4);
    if (!retry) {
      std::printf("  [DISPATCH 0] Attempting stack unwind: caller_sp=0x%08X caller_lr=0x%08X\n", caller_sp, caller_lr);
      flush();
    }
    if (caller_sp == 0 || caller_lr == 0) {
      // Only a decline at address 0 is remembered, with lr and r1 to recognise the second try.
      // That try then prints no second dump or unwind line, and declining it is final.
      if (pc == 0) {
        st.null_declined = 1;
        st.null_lr = lr;
        st.null_r1 = cpu->gpr[1];
      }
      return false;
    }
    // r1 must move together with pc, because the code at caller_lr expects its own frame.
    cpu->gpr[1] = caller_sp;
    cpu->pc = caller_lr;
    return true;
  }
  if (lr >= 0x8002FBD0u && lr <= 0x8002FD00u) {
    if (first(counters().null_vector, 10)) {
      std::printf("[DISPATCH 0 -> LR=0x%08X #%u] Evitando salto nulo em std::vector::reserve! Retornando para LR\n", lr,
                  counters().null_vector);
      flush();
    }
    return return_to_caller(cpu);
  }
  // This is the return address of the callback made in the list walk. Going back there would carry
  // on with the same node, so the walk is ended instead.
  if (lr == 0x801CE024u) {
    if (first(counters().null_node, 10)) {
      std::printf(
          "[DISPATCH 0 -> 0x801CE05C #%u] Callback NULL em 0x801CE020! Finalizando lista de nos e pulando para "
          "0x801CE05C\n",
          counters().null_node);
      flush();
    }
    cpu->pc = kSceneListEnd;
    return true;
  }
  return return_to_caller(cpu);
}

// ---- Native kernel entries ----

bool kernel_blend_loop(CpuState* cpu, u32) { return paired_skinning_blend_loop(cpu); }
// The kernels take no address, so these wrappers drop pc and pass on the kernel's answer; a
// decline falls through to the translated routine.
bool kernel_skinning_step(CpuState* cpu, u32) { return paired_skinning_step(cpu); }
bool kernel_transform_loop(CpuState* cpu, u32) { return paired_skinning_transform_loop(cpu); }
bool kernel_transform_step(CpuState* cpu, u32) { return paired_skinning_transform_step(cpu); }
bool kernel_accumulate_step(CpuState* cpu, u32) { return paired_skinning_accumulate_step(cpu); }
bool kernel_environment_step(CpuState* cpu, u32) { return paired_skinning_environment_step(cpu); }
bool kernel_mtx44_concat(CpuState* cpu, u32) { return sdk_mtx44_concat(cpu); }
// Passes false because the dispatcher enters before any translated block has run, so the kernel
// has to charge the first block as well. The request to continue is made only once the kernel has
// accepted.
bool kernel_vector_transform(CpuState* cpu, u32) {
  if (!native_vector_transform(cpu, false)) return false;
  dispatch_request_continue();
  return true;
}
bool kernel_floor(CpuState* cpu, u32) {
  if (!native_floor(cpu, false)) return false;
  dispatch_request_continue();
  return true;
}

// ---- The table ----

struct Entry {
  u32 address;
  // The handler also gets the dispatched address, which lets one function serve many entries, as
  // card_call does.
  Handler handler;
};

// Sorted by address (checked below).
constexpr Entry kTable[] = {
    {0x00000000, null_call},
    {0x80000000, null_call},
    {0x8014B4B4, trace_scene_ui},
    {0x801AC614, trace_scene_object},
    {0x801AD410, trace_scene_set_state},
    {0x801CDFAC, fix_list_head},
    {0x801CDFE4, fix_list_end},
    {0x80212490, fix_audio_alloc},
    {0x80212494, fix_audio_alloc},
    {0x80222EA8, trace_game_read},
    {0x80248F18, trace_display_probe},
    {0x80249858, fix_widescreen},
    {0x8024BB18, kernel_blend_loop},
    {0x8024BC48, kernel_skinning_step},
    {0x8024BF84, kernel_transform_loop},
    {0x8024C014, kernel_transform_step},
    {0x8024C244, kernel_accumulate_step},
    {0x8024C2CC, kernel_accumulate_step},
    {0x8024C500, kernel_environment_step},
    {0x8024C508, kernel_environment_step},
    {0x8024C518, kernel_environment_step},
    {0x8028BEDC, kernel_vector_transform},
    {0x8028BF58, kernel_vector_transform},
    {0x80296AB0, return_zero},
    {0x8029D888, kernel_floor},
    // Memory card library.
    {0x802A8A70, card_call},
    {0x802A8B4C, card_call},
    {0x802A8D30, card_call},
    {0x802A8D60, card_call},
    {0x802A8F38, card_call},
    {0x802A8FBC, card_call},
    {0x802A9040, card_call},
    {0x802AA114, card_call},
    {0x802AA6A4, card_call},
    {0x802AA6CC, card_call},
    {0x802AA728, card_call},
    {0x802AA89C, card_call},
    {0x802AA8D4, card_call},
    {0x802AAF98, card_call},
    {0x802AB138, card_call},
    {0x802AB21C, card_call},
    {0x802ABAF4, card_call},
    {0x802ABDC8, card_call},
    {0x802ABF28, card_call},
    {0x802AC0A0, card_call},
    {0x802AC22C, card_call},
    {0x802AC44C, card_call},
    {0x802AC77C, card_call},
    {0x802AC8C4, card_call},
    {0x802ACBB8, card_call},
    {0x802ACCCC, card_call},
    {0x802ACDB8, card_call},
    {0x802ACEE4, card_call},
    {0x802ACF2C, card_call},
    {0x802AD03C, card_call},
    {0x802AD27C, card_call},
    {0x802AD3A8, card_call},
    {0x802AD51C, card_call},
    {0x802B4D08, kernel_mtx44_concat},
    {0x802B6BA4, trace_dvd_read_async},
    {0x802B92B0, disc_read},
    {0x802BC754, trace_dvd_low_command},
    {0x802BEF68, return_unchanged},
    {0x802C06BC, trace_os_report},
    {0x802C075C, trace_os_panic},
    {0x802C1534, trace_panic_error},
    {0x802C50DC, reset_system},
    {0x802D6458, trace_halt},
    {0x802D68E4, return_one},
    {0x802D76D0, pad_init},
    {0x802D78C8, trace_display_probe},
    {0x802D78E8, pad_read},
    {0x802D7A4C, trace_display_probe},
    {0x802D7CB4, pad_read},
    {0x802D7D6C, return_unchanged},
    {kHleCallbackSentinel, callback_return},
};

constexpr u32 kTableSize = sizeof kTable / sizeof kTable[0];
// 74 addresses plus the null pair.
static_assert(kTableSize == 76);

// The comparison is strict, so a duplicate address fails the build as well as a misplaced one.
constexpr bool table_sorted() {
  for (u32 i = 1; i < kTableSize; ++i)
    if (kTable[i - 1].address >= kTable[i].address) return false;
  return true;
}
static_assert(table_sorted(), "the replacement table must be sorted by address");

// The dispatch chain's link test knows these addresses from the shared list.
constexpr bool table_matches_shared_list() {
  // Comparing the counts first keeps the loop inside both arrays. An entry added to or removed
  // from kTable needs the same change in the shared list.
  if (kTableSize != kReplacementAddressCount) return false;
  for (u32 i = 0; i < kTableSize; ++i)
    if (kTable[i].address != kReplacementAddresses[i]) return false;
  return true;
}
static_assert(table_matches_shared_list(), "shared/guest_fixed_entries.h must list the replacement table's addresses");

// One bit per word slot (pc >> 2) & 4095 that some table address occupies.
// Every fresh dispatch asks for its address; nearly all of them are
// translated code that no entry claims, and a clear bit answers that with
// one load instead of the search.
struct SlotBits {
  // 64 words of 64 bits make the 4096 slots.
  u64 words[64];
};
// Instructions are 4 bytes long, so the low two bits are dropped. 0x8014B4B4 gives slot 3373,
// which is word 52, bit 45. Addresses 0x4000 bytes apart share a slot.
constexpr u32 slot_of(u32 pc) { return (pc >> 2) & 4095u; }
constexpr SlotBits table_slot_bits() {
  SlotBits bits{};
  for (u32 i = 0; i < kTableSize; ++i) {
    const u32 slot = slot_of(kTable[i].address);
    bits.words[slot >> 6] |= u64{1} << (slot & 63u);
  }
  return bits;
}
constexpr SlotBits kTableSlots = table_slot_bits();
// find() trusts a clear bit without searching, so a missing bit would silently disable its entry;
// this turns that into a build error.
constexpr bool every_address_has_its_bit() {
  for (u32 i = 0; i < kTableSize; ++i) {
    const u32 slot = slot_of(kTable[i].address);
    if (((kTableSlots.words[slot >> 6] >> (slot & 63u)) & 1u) == 0) return false;
  }
  return true;
}
static_assert(every_address_has_its_bit());

// A set bit only means that an entry may exist: 0x80004000 shares slot 0 with address 0, so the
// search still has to confirm the exact address. The loop finds the first entry not below pc.
const Entry* find(u32 pc) {
  if (((kTableSlots.words[slot_of(pc) >> 6] >> (slot_of(pc) & 63u)) & 1u) == 0) return nullptr;
  u32 lo = 0, hi = kTableSize;
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    if (kTable[mid].address < pc)
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo equals kTableSize when pc lies above the last entry, so it is tested before the table is
  // read.
  return lo < kTableSize && kTable[lo].address == pc ? &kTable[lo] : nullptr;
}

// The game's data follows its code; a jump into it is a stray pointer.
constexpr u32 kGuardStart = 0x80359200u;
constexpr u32 kGuardEnd = 0x803FFFFFu;

// Reached only when no table entry claims pc. Both ends of the range are included, and the jump is
// treated as a call that returned at once, with r3 unchanged.
bool data_range_guard(CpuState* cpu, u32 pc) {
  if (pc < kGuardStart || pc > kGuardEnd) return false;
  if (first(counters().guard, 10)) {
    std::printf("[GUARD BSS Call #%u] Evitando salto para dados em 0x%08X! Retornando para LR=0x%08X\n",
                counters().guard, pc, cpu->lr);
    flush();
  }
  return return_to_caller(cpu);
}

// ---- Lua errors ----

constexpr u32 kLuaErrorFirst = 0x8026270Cu;
// The last address is included; with the alignment test in lua_error_trace the range holds four
// instructions.
constexpr u32 kLuaErrorLast = 0x80262718u;
constexpr u32 kLuaStateRoom = 0x58;
constexpr u32 kLuaTypeString = 4;
constexpr u32 kLuaMessageMax = 1023;
constexpr char kLuaDumpPath[] = "build_test/lua_error_ram.bin";

// Each new error overwrites the previous dump, and if the file cannot be opened the dump is
// skipped without a message.
void lua_dump_ram(const CpuState* cpu) {
  FILE* f = fopen_utf8(kLuaDumpPath, "wb");
  if (!f) return;
  std::fwrite(cpu->ram, 1, cpu->ram_size, f);
  std::fclose(f);
}

}  // namespace

// Returns whether the call was taken, without setting the fence; natrun_dispatch_replacement adds
// that for the dispatcher.
bool hle_replacement_call(CpuState* cpu, u32 pc) {
  if (const Entry* e = find(pc)) {
    // Any other entry ends a pending null-call retry.
    if (e->handler != null_call) replacement_state.null_declined = 0;
    return e->handler(cpu, pc);
  }
  replacement_state.null_declined = 0;
  return data_range_guard(cpu, pc);
}

bool natrun_dispatch_replacement(CpuState* cpu, u32 pc) {
  if (!hle_replacement_call(cpu, pc)) return false;
  // Set only when a handler took the call; after a decline the translated code runs without it.
  dispatch_set_fence();
  return true;
}

// Reports an error when cpu.pc is in the watched range, with the Lua state in r3 and the status in
// r4. It only reads guest state, so execution goes on as before.
void lua_error_trace(CpuState* cpu) {
  if (cpu->pc < kLuaErrorFirst || cpu->pc > kLuaErrorLast || (cpu->pc & 3u)) return;
  const u32 state = cpu->gpr[3];
  if (!in_ram(cpu, state, kLuaStateRoom)) return;
  const u32 top = guest_peek32(cpu, state + 8);
  // The error value occupies the 8 bytes below top, so top must lie at least 8 bytes above the
  // start of RAM.
  if (top < GC_RAM_BASE + 8 || !in_ram(cpu, top)) return;
  ReplacementState& st = replacement_state;
  const u32 status = cpu->gpr[4];
  // Several addresses in the range can see the same error; an unchanged top, state and status
  // means it has already been reported and dumped.
  if (st.lua_seen && st.lua_top == top && st.lua_state == state && st.lua_status == status) return;
  st.lua_seen = 1;
  st.lua_top = top;
  st.lua_state = state;
  st.lua_status = status;

  const u32 type = guest_peek32(cpu, top - 8), value = guest_peek32(cpu, top - 4);
  std::printf("[Lua error] state=%08X status=%u top=%08X type=%u value=%08X caller=%08X\n", state, status, top, type,
              value, cpu->lr);
  // The text starts 16 bytes after the string object's address, so 17 bytes guarantee that at
  // least its first byte is in RAM.
  if (type == kLuaTypeString && in_ram(cpu, value, 17)) {
    static char raw[kLuaMessageMax + 1];
    static char text[4 * kLuaMessageMax + 1];
    // The message bytes themselves, not stopping at a zero (the guest's
    // string may hold several); the escape shows them up to the first zero.
    const u64 room = u64{cpu->ram_size} - (value + 16 - GC_RAM_BASE);
    // Copies at most 1023 bytes, or fewer near the end of RAM: with 100 bytes left, n is 100. The
    // last byte of raw therefore stays 0 and ends the text.
    const u32 n = room < kLuaMessageMax ? static_cast<u32>(room) : kLuaMessageMax;
    // raw is static and may still hold a longer earlier message, which would show after a shorter
    // one if it were not cleared.
    std::memset(raw, 0, sizeof raw);
    std::memcpy(raw, cpu->ram + (value + 16 - GC_RAM_BASE), n);
    escape_text(raw, text);
    std::printf("[Lua message] %s\n", text);
  }
  u32 sp = cpu->gpr[1];
  for (int frame = 0; frame < kStackWalkFrames && in_ram(cpu, sp, 8); ++frame) {
    std::printf("[Lua stack] SP=%08X LR=%08X\n", sp, guest_peek32(cpu, sp + 4));
    const u32 next = guest_peek32(cpu, sp);
    if (next <= sp) break;
    sp = next;
  }
  flush();
  lua_dump_ram(cpu);
}

void hle_set_aspect_ratio(int aspect_ratio) { replacement_state.aspect_ratio = aspect_ratio; }

u32 hle_replacement_address_count() { return kTableSize; }
// An index past the end gives 0, which is also the address of the first entry, so callers should
// stop at the count and not at 0.
u32 hle_replacement_address(u32 index) { return index < kTableSize ? kTable[index].address : 0; }

// Also returns the aspect setting, the counters and the Lua and null-call memory to zero;
// last_scene_state is then set apart because its start value is not 0.
void replacement_test_reset() {
  replacement_state = {};
  replacement_state.last_scene_state = 0xFFFFFFFFu;
  scene_object = 0;
}

u32 hle_scene_object() { return scene_object; }
