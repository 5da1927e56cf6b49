// The memory card of slot A as one host file, saves/MemoryCardA.card, held
// whole in memory. An exclusively locked file beside it, MemoryCardA.lock,
// keeps a second running instance off the card. Every change is written at
// once by replacing the card file atomically; when that write fails the change
// is undone in memory, so memory and disk never disagree. In session-only mode
// nothing is ever written and the card is forgotten at exit.
//
// Card file (big-endian): "KQV2CARD", u32 version 1, u32 CRC-32 of every byte
// from offset 16 to the end, then 127 records in slot order, each a u32 data
// length (0 for a free slot, else a multiple of 8,192), the 64-byte directory
// entry and the data bytes. Nothing here logs; results are CardResult codes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shared/types.h"

// Result codes of the card library, returned to the game unchanged.
enum CardResult : s32 {
  kCardReady = 0,
  kCardBusy = -1,
  kCardNoCard = -3,
  kCardNoFile = -4,
  kCardIoError = -5,
  kCardBroken = -6,
  kCardExists = -7,
  kCardNoEntry = -8,
  kCardInsufficientSpace = -9,
  kCardFatal = -128,
};

constexpr int kCardFileCount = 127;
constexpr u32 kCardBlockSize = 8192;
constexpr u32 kCardBlockCount = 2043;
constexpr u32 kCardCapacity = kCardBlockCount * kCardBlockSize;  // 0xFF6000
constexpr size_t kCardEntrySize = 64;
constexpr size_t kCardNameSize = 32;
constexpr size_t kCardHeaderSize = 16;
constexpr size_t kCardRecordHeadSize = 4 + kCardEntrySize;
constexpr size_t kCardEmptyFileSize = kCardHeaderSize + kCardFileCount * kCardRecordHeadSize;  // 8,652
constexpr u64 kCardMaxFileSize = u64{kCardEmptyFileSize} + kCardCapacity;
constexpr u32 kCardFileVersion = 1;
static_assert(kCardCapacity == 0xFF6000);
static_assert(kCardEmptyFileSize == 8652);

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

// One slot of the card: used exactly when data is non-empty.
struct CardFileRecord {
  u8 entry[kCardEntrySize];
  std::vector<u8> data;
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

// Standard reflected CRC-32 (polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF).
u32 card_crc32(const u8* data, size_t size);

// Checks and parses a whole card file image into records: kCardReady, or
// kCardBroken for anything that is not a valid card (records then undefined).
CardResult card_store_parse(const u8* data, size_t size, CardFileRecord* records);
// Builds the file image of the records, CRC included.
void card_store_serialize(const CardFileRecord* records, std::vector<u8>* out);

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

// Test-only: shutdown, no paths, no owner.
void card_store_reset_for_test();
