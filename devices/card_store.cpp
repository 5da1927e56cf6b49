#include "devices/card_store.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/platform_fs.h"
#include "platform/platform_lock.h"
#include "shared/bytes.h"
#include "shared/file_utf8.h"

CardStore card_store;

namespace {

constexpr char kCardMagic[8] = {'K', 'Q', 'V', '2', 'C', 'A', 'R', 'D'};

std::array<u32, 256> make_crc_table() {
  std::array<u32, 256> t{};
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

const std::array<u32, 256> kCrcTable = make_crc_table();

void clear_records(CardFileRecord* records) {
  for (int i = 0; i < kCardFileCount; ++i) {
    std::memset(records[i].entry, 0, kCardEntrySize);
    records[i].data.clear();
    records[i].data.shrink_to_fit();
  }
}

bool used(const CardFileRecord& r) { return !r.data.empty(); }

u64 data_in_use() {
  u64 total = 0;
  for (const CardFileRecord& r : card_store.records) total += r.data.size();
  return total;
}

size_t bounded_length(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// Same owner and same name (over at most 32 characters).
bool owner_name_matches(const CardFileRecord& r, const char* name) {
  return std::memcmp(r.entry + kEntryGameCode, card_store.owner.game, 4) == 0 &&
         std::memcmp(r.entry + kEntryCompany, card_store.owner.company, 2) == 0 &&
         std::strncmp(reinterpret_cast<const char*>(r.entry + kEntryFileName), name, kCardNameSize) == 0;
}

void close_lock() {
  platform_lock_release(card_store.lock_handle);
  card_store.lock_handle = -1;
}

// Reads the whole card file. The size is checked before anything is read, so
// a huge foreign file is refused without being loaded.
CardResult read_card_file(const char* path, std::vector<u8>* out) {
  FILE* f = fopen_utf8(path, "rb");
  if (!f) return kCardIoError;
  CardResult result = kCardReady;
  if (fseeko(f, 0, SEEK_END) != 0) {
    result = kCardIoError;
  } else {
    const off_t end = ftello(f);
    if (end < 0 || fseeko(f, 0, SEEK_SET) != 0) {
      result = kCardIoError;
    } else if (static_cast<u64>(end) < kCardEmptyFileSize || static_cast<u64>(end) > kCardMaxFileSize) {
      result = kCardBroken;
    } else {
      out->resize(static_cast<size_t>(end));
      // One byte more than expected must not be there: a file that grew
      // while being read is not a consistent image.
      u8 extra;
      if (std::fread(out->data(), 1, out->size(), f) != out->size() || std::fread(&extra, 1, 1, f) != 0)
        result = kCardIoError;
    }
  }
  std::fclose(f);
  return result;
}

// Folder part of a path: everything before its last '/' or '\'.
std::string folder_of(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

CardResult check_file_number(u32 file_number) {
  if (!card_store.loaded) return kCardNoCard;
  if (file_number >= kCardFileCount) return kCardFatal;
  if (!used(card_store.records[file_number])) return kCardNoFile;
  return kCardReady;
}

}  // namespace

u32 card_crc32(const u8* data, size_t size) {
  u32 c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

CardResult card_store_parse(const u8* data, size_t size, CardFileRecord* records) {
  if (!data || size < kCardEmptyFileSize || u64{size} > kCardMaxFileSize) return kCardBroken;
  if (std::memcmp(data, kCardMagic, 8) != 0) return kCardBroken;
  if (load_be32(data + 8) != kCardFileVersion) return kCardBroken;
  if (load_be32(data + 12) != card_crc32(data + kCardHeaderSize, size - kCardHeaderSize)) return kCardBroken;
  u64 pos = kCardHeaderSize;
  u64 total = 0;
  for (int i = 0; i < kCardFileCount; ++i) {
    if (size - pos < kCardRecordHeadSize) return kCardBroken;
    const u64 length = load_be32(data + pos);
    if (length % kCardBlockSize != 0) return kCardBroken;
    if (total + length > kCardCapacity) return kCardBroken;
    if (size - pos - kCardRecordHeadSize < length) return kCardBroken;
    total += length;
    std::memcpy(records[i].entry, data + pos + 4, kCardEntrySize);
    const u8* bytes = data + pos + kCardRecordHeadSize;
    records[i].data.assign(bytes, bytes + length);
    pos += kCardRecordHeadSize + length;
  }
  return pos == size ? kCardReady : kCardBroken;
}

void card_store_serialize(const CardFileRecord* records, std::vector<u8>* out) {
  size_t size = kCardEmptyFileSize;
  for (int i = 0; i < kCardFileCount; ++i) size += records[i].data.size();
  out->assign(size, 0);
  u8* p = out->data();
  std::memcpy(p, kCardMagic, 8);
  store_be32(p + 8, kCardFileVersion);
  size_t pos = kCardHeaderSize;
  for (int i = 0; i < kCardFileCount; ++i) {
    const CardFileRecord& r = records[i];
    store_be32(p + pos, static_cast<u32>(r.data.size()));
    std::memcpy(p + pos + 4, r.entry, kCardEntrySize);
    if (!r.data.empty()) std::memcpy(p + pos + kCardRecordHeadSize, r.data.data(), r.data.size());
    pos += kCardRecordHeadSize + r.data.size();
  }
  store_be32(p + 12, card_crc32(p + kCardHeaderSize, size - kCardHeaderSize));
}

void card_store_set_directory(const char* folder) {
  card_store_shutdown();
  card_store.card_path.clear();
  card_store.lock_path.clear();
  if (!folder || !*folder) return;
  card_store.card_path = std::string(folder) + "/MemoryCardA.card";
  card_store.lock_path = std::string(folder) + "/MemoryCardA.lock";
}

void card_store_set_session_only(bool on) {
  if (!card_store.loaded) card_store.session_only = on;
}

void card_store_set_owner(const CardOwnerIds& owner) { card_store.owner = owner; }

CardResult card_store_mount() {
  if (card_store.loaded) return kCardReady;
  if (card_store.card_path.empty()) return kCardIoError;
  const std::string folder = folder_of(card_store.card_path);
  if (!folder.empty() && !ensure_directory(folder.c_str())) return kCardIoError;
  if (card_store.lock_handle < 0) {
    card_store.lock_handle = platform_lock_acquire(card_store.lock_path.c_str());
    if (card_store.lock_handle < 0) return kCardBusy;
  }
  clear_records(card_store.records);
  if (platform_fs_path_kind(card_store.card_path.c_str()) == kPathMissing) {
    if (!card_store_save()) return kCardIoError;
    card_store.loaded = true;
    return kCardReady;
  }
  std::vector<u8> image;
  const CardResult read = read_card_file(card_store.card_path.c_str(), &image);
  if (read != kCardReady) return read;
  // Parse into a scratch set so that a broken file leaves no half-read card.
  CardFileRecord parsed[kCardFileCount];
  const CardResult result = card_store_parse(image.data(), image.size(), parsed);
  if (result != kCardReady) return result;
  for (int i = 0; i < kCardFileCount; ++i) {
    std::memcpy(card_store.records[i].entry, parsed[i].entry, kCardEntrySize);
    card_store.records[i].data.swap(parsed[i].data);
  }
  card_store.loaded = true;
  return kCardReady;
}

void card_store_shutdown() {
  card_store.loaded = false;
  card_store.session_only = false;
  clear_records(card_store.records);
  close_lock();
}

bool card_store_save() {
  if (card_store.session_only) return true;
  if (card_store.card_path.empty()) return false;
  std::vector<u8> image;
  card_store_serialize(card_store.records, &image);
  return write_file_atomic(card_store.card_path.c_str(), image.data(), image.size());
}

CardResult card_store_format() {
  // A card that is not loaded is (re)read first even when the lock is
  // already held: formatting may replace a card that parsed as broken, but
  // never a file that could not be read at all.
  if (!card_store.loaded) {
    const CardResult mounted = card_store_mount();
    if (mounted != kCardReady && mounted != kCardBroken) return mounted;
  }
  CardFileRecord saved[kCardFileCount];
  for (int i = 0; i < kCardFileCount; ++i) {
    std::memcpy(saved[i].entry, card_store.records[i].entry, kCardEntrySize);
    saved[i].data.swap(card_store.records[i].data);
  }
  clear_records(card_store.records);
  const bool ok = card_store_save();
  for (int i = 0; i < kCardFileCount; ++i) {
    if (!ok) {
      std::memcpy(card_store.records[i].entry, saved[i].entry, kCardEntrySize);
      card_store.records[i].data.swap(saved[i].data);
    }
  }
  if (!ok) return kCardIoError;
  card_store.loaded = true;
  return kCardReady;
}

CardResult card_store_free_space(u32* free_bytes, u32* free_entries) {
  if (!card_store.loaded) return kCardNoCard;
  u32 entries = kCardFileCount;
  for (const CardFileRecord& r : card_store.records) entries -= used(r) ? 1 : 0;
  if (free_bytes) *free_bytes = static_cast<u32>(kCardCapacity - data_in_use());
  if (free_entries) *free_entries = entries;
  return kCardReady;
}

s32 card_store_find(const char* name) {
  if (!card_store.loaded) return kCardNoCard;
  if (!name) return kCardNoFile;
  for (int i = 0; i < kCardFileCount; ++i) {
    if (used(card_store.records[i]) && owner_name_matches(card_store.records[i], name)) return i;
  }
  return kCardNoFile;
}

s32 card_store_create(const char* name, u32 size) {
  if (!card_store.loaded) return kCardNoCard;
  const size_t name_len = name ? bounded_length(name, kCardNameSize + 1) : 0;
  if (name_len < 1 || name_len > kCardNameSize || size == 0 || size % kCardBlockSize != 0) return kCardFatal;
  int free_slot = -1;
  for (int i = 0; i < kCardFileCount; ++i) {
    const CardFileRecord& r = card_store.records[i];
    if (!used(r)) {
      if (free_slot < 0) free_slot = i;
    } else if (owner_name_matches(r, name)) {
      return kCardExists;
    }
  }
  if (free_slot < 0) return kCardNoEntry;
  if (kCardCapacity - data_in_use() < size) return kCardInsufficientSpace;
  CardFileRecord& r = card_store.records[free_slot];
  std::memset(r.entry, 0, kCardEntrySize);
  std::memcpy(r.entry + kEntryGameCode, card_store.owner.game, 4);
  std::memcpy(r.entry + kEntryCompany, card_store.owner.company, 2);
  std::memcpy(r.entry + kEntryFileName, name, name_len);
  r.entry[0x33] = 0x01;
  r.entry[kEntryPermission] = 0x04;
  store_be16(r.entry + kEntryFirstBlock, 5);
  store_be16(r.entry + kEntryBlockCount, static_cast<u16>(size / kCardBlockSize));
  store_be32(r.entry + kEntryIconAddress, 0xFFFFFFFFu);
  store_be32(r.entry + kEntryCommentAddress, 0xFFFFFFFFu);
  r.data.assign(size, 0);
  if (!card_store_save()) {
    std::memset(r.entry, 0, kCardEntrySize);
    r.data.clear();
    r.data.shrink_to_fit();
    return kCardIoError;
  }
  return free_slot;
}

CardResult card_store_delete(u32 file_number) {
  const CardResult check = check_file_number(file_number);
  if (check != kCardReady) return check;
  CardFileRecord& r = card_store.records[file_number];
  CardFileRecord taken;
  std::memcpy(taken.entry, r.entry, kCardEntrySize);
  taken.data.swap(r.data);
  std::memset(r.entry, 0, kCardEntrySize);
  if (!card_store_save()) {
    std::memcpy(r.entry, taken.entry, kCardEntrySize);
    r.data.swap(taken.data);
    return kCardIoError;
  }
  return kCardReady;
}

CardResult card_store_get_entry(u32 file_number, u8* entry_out, u32* length_out) {
  const CardResult check = check_file_number(file_number);
  if (check != kCardReady) return check;
  const CardFileRecord& r = card_store.records[file_number];
  if (entry_out) std::memcpy(entry_out, r.entry, kCardEntrySize);
  if (length_out) *length_out = static_cast<u32>(r.data.size());
  return kCardReady;
}

CardResult card_store_set_entry(u32 file_number, const u8* entry) {
  const CardResult check = check_file_number(file_number);
  if (check != kCardReady) return check;
  if (!entry) return kCardFatal;
  CardFileRecord& r = card_store.records[file_number];
  u8 old[kCardEntrySize];
  std::memcpy(old, r.entry, kCardEntrySize);
  std::memcpy(r.entry, entry, kCardEntrySize);
  if (!card_store_save()) {
    std::memcpy(r.entry, old, kCardEntrySize);
    return kCardIoError;
  }
  return kCardReady;
}

CardResult card_store_rw(u32 file_number, u8* buffer, u32 length, u32 offset, bool write) {
  const CardResult check = check_file_number(file_number);
  if (check != kCardReady) return check;
  CardFileRecord& r = card_store.records[file_number];
  const u64 size = r.data.size();
  if (offset > size || length > size - offset || (!buffer && length != 0)) return kCardFatal;
  if (length == 0) return write && !card_store_save() ? kCardIoError : kCardReady;
  u8* where = r.data.data() + offset;
  if (!write) {
    std::memcpy(buffer, where, length);
    return kCardReady;
  }
  std::vector<u8> old(where, where + length);
  std::memcpy(where, buffer, length);
  if (!card_store_save()) {
    std::memcpy(where, old.data(), length);
    return kCardIoError;
  }
  return kCardReady;
}

void card_store_reset_for_test() {
  card_store_set_directory(nullptr);
  card_store.owner = {};
}
