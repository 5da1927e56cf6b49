// The memory card file of slot A (saves/MemoryCardA.card): its format, its
// checks and the whole-file reader. The card store (devices/card_store.h) owns
// the file and mounts it through card_file_load; the launcher asks the same
// function whether the file on disk would mount.
//
// Card file (big-endian): "KQV2CARD", u32 version 1, u32 CRC-32 of every byte
// from offset 16 to the end, then 127 records in slot order, each a u32 data
// length (0 for a free slot, else a multiple of 8,192), the 64-byte directory
// entry and the data bytes. Nothing here logs.
#pragma once

#include <cstddef>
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

// One slot of the card: used exactly when data is non-empty.
struct CardFileRecord {
  u8 entry[kCardEntrySize];
  std::vector<u8> data;
};

// What makes a card file unusable.
enum CardFileDefect : int {
  kCardDefectNone = 0,
  kCardDefectSize,      // shorter than an empty card or longer than a full one
  kCardDefectMagic,     // not a card file
  kCardDefectVersion,   // a version this program does not read
  kCardDefectChecksum,  // the bytes do not match the stored CRC-32
  kCardDefectLayout,    // the records do not add up to the file
};

// Short English phrase for a defect ("checksum mismatch"); "" for none.
const char* card_file_defect_text(CardFileDefect defect);

// Standard reflected CRC-32 (polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF).
u32 card_crc32(const u8* data, size_t size);

// Checks and parses a whole card file image: kCardReady, or kCardBroken for
// anything that is not a valid card (records then undefined; *defect, when
// given, says why). records may be null to check only.
CardResult card_store_parse(const u8* data, size_t size, CardFileRecord* records, CardFileDefect* defect = nullptr);
// Builds the file image of the records, CRC included.
void card_store_serialize(const CardFileRecord* records, std::vector<u8>* out);

// Why card_file_load refused a file.
struct CardFileProblem {
  int sys_errno = 0;                     // kCardIoError: the system's reason; 0 when the file changed while read
  CardFileDefect defect = kCardDefectNone;  // kCardBroken
};

// Reads the card file at path and checks it: kCardReady with the records
// filled (records may be null to check only), kCardIoError when it cannot be
// opened or read (a missing file among them), kCardBroken when it is no valid
// card. The size is checked before anything is read, so a huge foreign file
// is refused without being loaded. *problem, when given, says why.
CardResult card_file_load(const char* path, CardFileRecord* records, CardFileProblem* problem);
