#include "devices/dvd_vfs.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "devices/guest_ram.h"
#include "devices/hle_callbacks.h"
#include "devices/pi.h"
#include "shared/bytes.h"
#include "shared/disc_image.h"
#include "shared/screen_notice.h"

DvdDriveRegs dvd_drive = {};

namespace {

// One queued read.
struct DvdReadSlot {
  u32 block;        // guest command block, 0 for a drive-register read
  u32 destination;  // guest address
  u32 length;
  u32 callback;     // guest function, 0 = none
  u64 offset;       // disc offset
  u8* buffer;       // length bytes (at least 1), owned by the slot
  u8 raw;           // drive-register DMA
  u8 ok;            // the disc read succeeded
  u8 done;          // the worker finished
};

// The reader thread, its queue mutex and semaphore exist together or not at
// all (started); everything in the ring is guarded by the mutex.
struct DvdQueue {
  SDL_mutex* mutex;
  SDL_sem* work;
  SDL_Thread* thread;
  bool started;
  bool stop;
  // Changed under the mutex; also read without it (dvd_vfs_pending_reads:
  // the frame runner's chain asks at every link). Only the thread that runs
  // guest code queues and completes reads, so on that thread the relaxed
  // load is exactly the guarded count; the shell's once-a-second read gets a
  // value that held at some moment.
  std::atomic<u32> pending;
  u32 producer;
  u32 worker;
  u32 completion;
  DvdReadSlot slots[kDvdMaxPendingReads];
};

// The mounted image. The image lock is a plain mutex that always exists, so
// a read racing a remount finds either the old image or none, never a
// destroyed lock.
struct DvdMount {
  DiscImage* image;
  CpuState* cpu;  // the record given to dvd_vfs_init, for shutdown's completions
  u32 file_table_offset;
  u32 file_table_size;
};

DvdQueue g_queue;
DvdMount g_mount;
std::mutex g_image_lock;
// Finished but not yet completed slots; read without the mutex.
std::atomic<u32> g_finished{0};
u32 pending() { return g_queue.pending.load(std::memory_order_relaxed); }
void set_pending(u32 n) { g_queue.pending.store(n, std::memory_order_relaxed); }

constexpr u32 kDvdBlockRoom = 48;
constexpr u32 kInquiryBytes = 32;
constexpr u8 kInquiryReply[9] = {0x00, 0x00, 0x00, 0x00, 0x20, 0x06, 0x05, 0x26, 0x41};

u32 next(u32 index) { return (index + 1) % kDvdMaxPendingReads; }

// Set once a read past the end of the image has been reported; guarded by
// the image lock. Kept across remounts: the line is said once per run.
bool g_truncation_reported = false;

// Every disc read of the worker and of the synchronous reads. A read that
// fails because the image ends before the requested bytes means a cut image
// file (the game asks only for data its file table lists); the user is told
// once, since the game itself only sees a failed read.
bool read_image(u64 offset, void* dst, u64 length) {
  std::lock_guard<std::mutex> lock(g_image_lock);
  if (!g_mount.image) return false;
  if (disc_image_read(g_mount.image, offset, dst, length)) return true;
  if (g_mount.image->read_past_end && !g_truncation_reported) {
    g_truncation_reported = true;
    char text[kScreenNoticeTextMax];
    std::snprintf(text, sizeof text,
                  "Read of %llu bytes at disc offset 0x%llX lies past the end of the disc image (a file of %llu "
                  "bytes): the image is truncated. The game cannot load its data; dump or copy the disc image again.",
                  static_cast<unsigned long long>(length), static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(g_mount.image->physical_size));
    std::fprintf(stderr, "[DVD] %s\n", text);
    screen_notice("Game image", text);
  }
  return false;
}

// ---- Reader thread ----

int reader_main(void*) {
  for (;;) {
    SDL_SemWait(g_queue.work);
    SDL_LockMutex(g_queue.mutex);
    if (g_queue.stop) {
      SDL_UnlockMutex(g_queue.mutex);
      return 0;
    }
    const u32 index = g_queue.worker;
    const DvdReadSlot slot = g_queue.slots[index];
    SDL_UnlockMutex(g_queue.mutex);

    const bool ok = read_image(slot.offset, slot.buffer, slot.length);

    SDL_LockMutex(g_queue.mutex);
    g_queue.slots[index].ok = ok ? 1 : 0;
    g_queue.slots[index].done = 1;
    g_queue.worker = next(index);
    g_finished.fetch_add(1, std::memory_order_release);
    SDL_UnlockMutex(g_queue.mutex);
  }
}

void destroy_queue_objects() {
  if (g_queue.work) SDL_DestroySemaphore(g_queue.work);
  if (g_queue.mutex) SDL_DestroyMutex(g_queue.mutex);
  g_queue.work = nullptr;
  g_queue.mutex = nullptr;
  g_queue.thread = nullptr;
  g_queue.started = false;
}

bool start_queue() {
  if (g_queue.started) return true;
  g_queue.mutex = SDL_CreateMutex();
  g_queue.work = g_queue.mutex ? SDL_CreateSemaphore(0) : nullptr;
  if (!g_queue.work) {
    destroy_queue_objects();
    return false;
  }
  g_queue.stop = false;
  g_queue.thread = SDL_CreateThread(reader_main, "DVD reads", nullptr);
  if (!g_queue.thread) {
    destroy_queue_objects();
    return false;
  }
  g_queue.started = true;
  return true;
}

// ---- Drive interface ----

void update_di_cause() {
  const u32 s = dvd_drive.status;
  if (((s & kDiStatusMasks) << 1) & s)
    pi_cause |= kPiCauseDi;
  else
    pi_cause &= ~kPiCauseDi;
}

// A drive command that ends at once.
void end_drive_command(u32 length, bool success) {
  dvd_drive.dma_address += length;
  dvd_drive.dma_length = 0;
  dvd_drive.status |= success ? kDiStatusTransferComplete : kDiStatusDeviceError;
  dvd_drive.control &= ~1u;
}

bool drive_inquiry(CpuState* cpu, u32 dst) {
  u8* p = guest_ram_store_span(cpu, dst, kInquiryBytes);
  if (!p) return false;
  std::memset(p, 0, kInquiryBytes);
  std::memcpy(p, kInquiryReply, sizeof kInquiryReply);
  std::printf("[DVD VFS] DVD Inquiry atendido em RAM=0x%08X\n", dst);
  std::fflush(stdout);
  return true;
}

void start_drive_command(CpuState* cpu) {
  const u32 dst = (dvd_drive.dma_address & 0x1FFFFFFu) | GC_RAM_BASE;
  const u32 len = dvd_drive.dma_length;
  const u8 command = static_cast<u8>(dvd_drive.cmdbuf0 >> 24);
  switch (command) {
    case 0xA8:
    case 0x00: {
      const u64 disc_offset = u64{dvd_drive.cmdbuf1} * 4;
      const bool fits = u64{dst - GC_RAM_BASE} + len <= cpu->ram_size;
      if (fits && dvd_vfs_queue_read(0, dst, len, disc_offset, 0, true)) {
        dvd_drive.busy = 1;
        return;
      }
      end_drive_command(len, false);
      return;
    }
    case 0x12:
      end_drive_command(len, drive_inquiry(cpu, dst));
      return;
    default:
      end_drive_command(len, false);
      return;
  }
}

// ---- Completion ----

// Applies one slot taken off the ring: the bytes into RAM, then the drive or
// the command block and callback.
void apply_completion(CpuState* cpu, const DvdReadSlot& slot) {
  bool success = false;
  if (slot.ok && cpu && cpu->ram && slot.destination >= GC_RAM_BASE) {
    const u64 off = u64{slot.destination} - GC_RAM_BASE;
    if (off <= cpu->ram_size && u64{slot.length} <= cpu->ram_size - off) {
      if (slot.length > 0) {
        std::memcpy(cpu->ram + off, slot.buffer, slot.length);
        guest_ram_note_store(cpu, static_cast<u32>(off), slot.length);
      }
      success = true;
    }
  }
  if (slot.raw) {
    dvd_drive.dma_address += slot.length;
    dvd_drive.busy = 0;
    dvd_drive.dma_length = 0;
    dvd_drive.control &= ~1u;
    dvd_drive.status |= success ? kDiStatusTransferComplete : kDiStatusDeviceError;
    update_di_cause();
  } else if (slot.block != 0 && cpu && in_ram(cpu, slot.block, kDvdBlockRoom)) {
    const u32 b = slot.block;
    guest_poke32(cpu, b + 8, 1);
    guest_poke32(cpu, b + 16, static_cast<u32>(slot.offset));
    guest_poke32(cpu, b + 20, slot.length);
    guest_poke32(cpu, b + 24, slot.destination);
    guest_poke32(cpu, b + 40, slot.callback);
    guest_poke32(cpu, b + 12, success ? 0u : 0xFFFFFFFFu);
    guest_poke32(cpu, b + 28, success ? slot.length : 0u);
    guest_poke32(cpu, b + 32, success ? slot.length : 0u);
    if (slot.callback != 0 && hle_callbacks_queued() < kHleCallbackRingSize)
      hle_callbacks_enqueue(slot.callback, success ? slot.length : 0xFFFFFFFFu, b);
  }
  std::free(slot.buffer);
}

// Takes the slot at the completion index off the ring when it may complete
// now. With force set an unfinished slot is taken as failed and a full
// callback ring does not hold it back (shutdown).
bool take_completed(DvdReadSlot* out, bool force) {
  SDL_LockMutex(g_queue.mutex);
  DvdReadSlot& s = g_queue.slots[g_queue.completion];
  bool take = pending() > 0 && (s.done || force);
  if (take && !force && !s.raw && s.callback != 0 && hle_callbacks_queued() >= kHleCallbackRingSize) take = false;
  if (take) {
    if (!s.done) s.ok = 0;
    else g_finished.fetch_sub(1, std::memory_order_relaxed);
    *out = s;
    s = DvdReadSlot{};
    set_pending(pending() - 1);
    g_queue.completion = next(g_queue.completion);
  }
  SDL_UnlockMutex(g_queue.mutex);
  return take;
}

void stop_reader() {
  if (!g_queue.started) return;
  SDL_LockMutex(g_queue.mutex);
  g_queue.stop = true;
  SDL_UnlockMutex(g_queue.mutex);
  SDL_SemPost(g_queue.work);
  SDL_WaitThread(g_queue.thread, nullptr);
  g_queue.thread = nullptr;
}

}  // namespace

bool dvd_vfs_queue_read(u32 block, u32 destination, u32 length, u64 offset, u32 callback, bool raw) {
  if (length > kDvdMaxReadLength) return false;
  if (!start_queue()) return false;
  u8* buffer = static_cast<u8*>(std::malloc(length ? length : 1));
  if (!buffer) return false;
  SDL_LockMutex(g_queue.mutex);
  if (pending() >= kDvdMaxPendingReads) {
    SDL_UnlockMutex(g_queue.mutex);
    std::free(buffer);
    return false;
  }
  DvdReadSlot& s = g_queue.slots[g_queue.producer];
  s = DvdReadSlot{block, destination, length, callback, offset, buffer, static_cast<u8>(raw ? 1 : 0), 0, 0};
  g_queue.producer = next(g_queue.producer);
  set_pending(pending() + 1);
  SDL_UnlockMutex(g_queue.mutex);
  SDL_SemPost(g_queue.work);
  return true;
}

bool dvd_vfs_read_async(u32 block, u32 destination, u32 length, u64 offset, u32 callback) {
  return dvd_vfs_queue_read(block, destination, length, offset, callback, false);
}

u32 dvd_vfs_pending_reads() {
  if (!g_queue.started) return 0;
  return pending();
}

void dvd_vfs_complete_reads(CpuState* cpu) {
  if (g_finished.load(std::memory_order_acquire) == 0 || !g_queue.started) return;
  for (u32 i = 0; i < kDvdMaxPendingReads; ++i) {
    DvdReadSlot slot;
    if (!take_completed(&slot, false)) return;
    apply_completion(cpu, slot);
  }
}

u32 dvd_vfs_finished_reads() { return g_finished.load(std::memory_order_relaxed); }

bool dvd_vfs_read_bytes(u64 offset, void* dst, u64 length) { return read_image(offset, dst, length); }

u32 dvd_vfs_file_table_offset() { return g_mount.file_table_offset; }
u32 dvd_vfs_file_table_size() { return g_mount.file_table_size; }

bool dvd_vfs_init(const char* image_path, CpuState* cpu) {
  dvd_vfs_shutdown();
  char err[256];
  DiscImage* image = disc_image_open(image_path, err, sizeof err);
  if (!image) {
    std::fprintf(stderr, "[DVD] %s\n", err);
    return false;
  }
  u8 words[8];
  bool read_ok;
  {
    std::lock_guard<std::mutex> lock(g_image_lock);
    g_mount.image = image;
    g_mount.cpu = cpu;
    read_ok = disc_image_read(image, kDvdFileTableWords, words, sizeof words);
  }
  const u32 fst_offset = read_ok ? load_be32(words) : 0;
  const u32 fst_size = read_ok ? load_be32(words + 4) : 0;
  g_mount.file_table_offset = fst_offset;
  g_mount.file_table_size = fst_size;
  std::printf("[DVD VFS] ISO montada! FST Offset: 0x%08X, Tamanho: %u bytes\n", fst_offset, fst_size);
  std::fflush(stdout);
  // The table must be there, fit into guest RAM and lie inside the image.
  const u64 ram_size = cpu ? cpu->ram_size : 0;
  const bool fits = read_ok && fst_size != 0 && fst_size <= ram_size && u64{fst_offset} <= image->image_size &&
                    fst_size <= image->image_size - fst_offset;
  if (!fits) {
    std::fprintf(stderr, "[DVD] The disc's file table (offset 0x%08X, %u bytes) is empty or out of range.\n",
                 fst_offset, fst_size);
    dvd_vfs_shutdown();
    return false;
  }
  dvd_drive.status = 0;
  dvd_drive.cover = 0;
  return true;
}

u32 dvd_vfs_read_reg(CpuState*, u32 offset) {
  switch (offset) {
    case 0x00: return dvd_drive.status;
    case 0x04: return dvd_drive.cover;
    case 0x08: return dvd_drive.cmdbuf0;
    case 0x0C: return dvd_drive.cmdbuf1;
    case 0x10: return dvd_drive.cmdbuf2;
    case 0x14: return dvd_drive.dma_address;
    case 0x18: return dvd_drive.dma_length;
    case 0x1C: return dvd_drive.control;
    default: return 0;
  }
}

void dvd_vfs_write_reg(CpuState* cpu, u32 offset, u64 value64) {
  const u32 value = static_cast<u32>(value64);
  switch (offset) {
    case 0x00:
      // Mask bits are written; interrupt bits are cleared by writing 1.
      dvd_drive.status = (value & kDiStatusMasks) | (dvd_drive.status & kDiStatusInterrupts & ~value);
      break;
    case 0x04: dvd_drive.cover = value; break;
    case 0x08: dvd_drive.cmdbuf0 = value; break;
    case 0x0C: dvd_drive.cmdbuf1 = value; break;
    case 0x10: dvd_drive.cmdbuf2 = value; break;
    case 0x14: dvd_drive.dma_address = value; break;
    case 0x18: dvd_drive.dma_length = value; break;
    case 0x1C:
      if (dvd_drive.busy) {
        dvd_drive.control |= value & 1u;
        break;
      }
      dvd_drive.control = value;
      if (value & 1u) start_drive_command(cpu);
      break;
    default:
      break;
  }
  update_di_cause();
}

void dvd_vfs_shutdown() {
  if (g_queue.started) {
    stop_reader();
    // Every read still on the ring completes: finished ones with their
    // bytes, the rest as failed, so no command block stays busy.
    DvdReadSlot slot;
    while (take_completed(&slot, true)) apply_completion(g_mount.cpu, slot);
    destroy_queue_objects();
  }
  for (DvdReadSlot& s : g_queue.slots) {
    std::free(s.buffer);
    s = DvdReadSlot{};
  }
  set_pending(0);
  g_queue.producer = g_queue.worker = g_queue.completion = 0;
  g_queue.stop = false;
  g_finished.store(0, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(g_image_lock);
    disc_image_close(g_mount.image);
    g_mount = DvdMount{};
  }
  pi_cause &= ~kPiCauseDi;
  dvd_drive.busy = 0;
  dvd_drive.dma_length = 0;
  dvd_drive.status = 0;
  dvd_drive.control = 0;
}

void dvd_vfs_test_reset() {
  dvd_vfs_shutdown();
  dvd_drive = DvdDriveRegs{};
  std::lock_guard<std::mutex> lock(g_image_lock);
  g_truncation_reported = false;
}
