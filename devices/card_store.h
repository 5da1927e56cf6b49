// The memory card of slot A as one host file, saves/MemoryCardA.card, held
// whole in memory. An exclusively locked file beside it, MemoryCardA.lock,
// keeps a second running instance off the card. Every change is written at
// once by replacing the card file atomically; when that write fails the change
// is undone in memory, so memory and disk never disagree. In session-only mode
// nothing is ever written and the card is forgotten at exit. The file format
// and its checks are shared/card_file.h; results are CardResult codes.
//
// The store never changes a card file it could not use: a folder that cannot
// be made, a lock held elsewhere, a file that cannot be read or is damaged,
// a failed write and a card file that is read-only (write-protected, see
// platform_fs_write_protected; it is not replaced, and the save fails as a
// failed write does) each print one line on standard error ("[Memory Card]
// ...", naming the file, the operation and the system's reason) the first
// time that cause occurs in the run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shared/card_file.h"
#include "shared/types.h"

// Offsets inside a 64-byte directory entry (the guest's layout, big-endian).
enum CardEntryField : size_t {
  kEntryGameCode = 0x00,      // 4 bytes
  kEntryCompany = 0x04,       // 2 bytes
  kEntryBannerFormat = 0x07,  // byte
  kEntryFileName = 0x08,      // 32 bytes
  kEntryTime = 0x28,          // u32, seconds since 2000-01-01
  kEntryIconAddress = 0x2C,   // u32
  kEntryIconFormats = 0x30,   // u16, two bits per icon, icon 0 in bits 0-1
  kEntryIconSpeeds = 0x32,    // u16
  kEntryPermission = 0x34,    // byte
  kEntryCopyCount = 0x35,     // byte
  kEntryFirstBlock = 0x36,    // u16
  kEntryBlockCount = 0x38,    // u16
  kEntryCommentAddress = 0x3C,  // u32
};

// Game and company codes stamped on new files and matched by name lookups.
struct CardOwnerIds {
  u8 game[4];
  u8 company[2];
};

struct CardStore {
  CardFileRecord records[kCardFileCount];
  bool loaded = false;        // card in memory and lock held
  bool session_only = false;  // never write the card file
  std::string card_path;      // <folder>/MemoryCardA.card, UTF-8
  std::string lock_path;      // <folder>/MemoryCardA.lock
  int lock_handle = -1;
  CardOwnerIds owner{};
};

extern CardStore card_store;

// Drops the card and the lock, clears both flags and sets the two paths from
// the folder (an empty or null folder leaves them empty: mounts then fail).
void card_store_set_directory(const char* folder);
// Takes effect only while the card is not loaded.
void card_store_set_session_only(bool on);
void card_store_set_owner(const CardOwnerIds& owner);

CardResult card_store_mount();
void card_store_shutdown();
// Writes the card file (nothing in session-only mode); false on failure.
bool card_store_save();
CardResult card_store_format();
CardResult card_store_free_space(u32* free_bytes, u32* free_entries);
// File number (0..126) of the owner's file with this name, or a result.
s32 card_store_find(const char* name);
// File number of the new file, or a result.
s32 card_store_create(const char* name, u32 size);
CardResult card_store_delete(u32 file_number);
// entry_out (64 bytes) and length_out may be null.
CardResult card_store_get_entry(u32 file_number, u8* entry_out, u32* length_out);
CardResult card_store_set_entry(u32 file_number, const u8* entry);
// Reads or writes length bytes at offset of the file's data; a write is
// saved at once and undone when the save fails.
CardResult card_store_rw(u32 file_number, u8* buffer, u32 length, u32 offset, bool write);

// Test-only: shutdown, no paths, no owner, and every failure may be
// reported again.
void card_store_reset_for_test();
