// DVD file system and drive interface: the mounted disc image with its lock,
// the queue of 16 disc reads served by the "DVD reads" thread, completion of
// those reads on the guest thread (SDK command block plus callback, or the
// drive's status and interrupt), the drive registers at 0xCC006000, and the
// disc's file table for start-up.
//
// A disc read that fails because the image ends before the requested bytes
// (a cut image file) prints one line on standard error, the first time in the
// run, with the offset, the length and "the image is truncated"; the read
// fails as any other.
//
// dvd_vfs_complete_reads and dvd_vfs_pending_reads are declared for the CPU
// core in cpu/frame_links.h, dvd_vfs_read_reg / dvd_vfs_write_reg in
// cpu/device_links.h.
#pragma once

#include "cpu/cpu_state.h"
#include "cpu/device_links.h"
#include "cpu/frame_links.h"

// Most reads queued and in flight at once.
constexpr u32 kDvdMaxPendingReads = 16;
// Longest single read (the guest RAM size).
constexpr u32 kDvdMaxReadLength = 0x1800000;
// Disc header words: file-table offset and size.
constexpr u64 kDvdFileTableWords = 0x424;

// Drive status bits (interrupt bits; their mask bits sit one position lower).
constexpr u32 kDiStatusDeviceError = 0x04;
constexpr u32 kDiStatusTransferComplete = 0x10;
constexpr u32 kDiStatusBreak = 0x40;
constexpr u32 kDiStatusMasks = 0x2A;
constexpr u32 kDiStatusInterrupts = 0x54;

// The drive registers (offsets 0x00-0x1C of block 0xCC006000).
struct DvdDriveRegs {
  u32 status;   // 0x00
  u32 cover;    // 0x04
  u32 cmdbuf0;  // 0x08 (command in the most significant byte)
  u32 cmdbuf1;  // 0x0C (disc offset / 4 for a read)
  u32 cmdbuf2;  // 0x10
  u32 dma_address;  // 0x14
  u32 dma_length;   // 0x18
  u32 control;      // 0x1C (bit 0: transfer start)
  u8 busy;          // a drive read is queued
  u8 reserved[3];
};
static_assert(sizeof(DvdDriveRegs) == 36);

extern DvdDriveRegs dvd_drive;

// Shuts down whatever was mounted, then opens the image, reads the file-table
// location and checks it (size non-zero, inside RAM and inside the image).
// False (nothing mounted) on any failure, with its line on standard error.
bool dvd_vfs_init(const char* image_path, CpuState* cpu);

// Queues a disc read of length bytes at disc offset into guest RAM at
// destination, completing the command block at block and queuing callback
// (raw: a drive-register read that raises the drive interrupt instead).
// False when the read is refused (too long, no thread, no memory, 16 pending).
bool dvd_vfs_queue_read(u32 block, u32 destination, u32 length, u64 offset, u32 callback, bool raw);
// The same with raw = false.
bool dvd_vfs_read_async(u32 block, u32 destination, u32 length, u64 offset, u32 callback);

// Reads the reader thread has finished and the guest thread not yet
// completed (a relaxed look at the counter, for diagnostics and tests).
u32 dvd_vfs_finished_reads();

// Synchronous read of the mounted image under the image lock.
bool dvd_vfs_read_bytes(u64 offset, void* dst, u64 length);

// File-table location read at mount time (both 0 when nothing is mounted).
u32 dvd_vfs_file_table_offset();
u32 dvd_vfs_file_table_size();

// The game program places the file table in guest RAM itself
// (shell/file_table.*), reading it through dvd_vfs_read_bytes.

// Finishes or fails every pending read (completing its command block and
// queuing its callback through the record given to dvd_vfs_init), stops the
// reader thread, closes the image and clears the drive.
void dvd_vfs_shutdown();

// Test-only: shut down, then the drive registers and log counters cleared.
void dvd_vfs_test_reset();
