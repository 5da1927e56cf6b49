/*
 * Keeps the whole memory card in memory and writes its complete image to the host file after a
 * change. Mounting makes the folder, takes the lock and then reads the card file or creates an
 * empty one; lookups and transfers work on the global card_store and refuse while it is not
 * loaded. Create, delete, set-entry, write and format share one pattern: alter the records, save,
 * and restore the earlier state when the save fails. Host file failures go through the report
 * functions, which stay quiet about a cause already met.
 */
#include "devices/card_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/platform_fs.h"
#include "platform/platform_lock.h"
#include "shared/bytes.h"
#include "shared/file_utf8.h"
#include "shared/screen_notice.h"

CardStore card_store;

namespace {

// Failures already reported this run, by kind and detail (errno or defect).
// Bounded: once it is full, further causes stay quiet.
enum CardTrouble : int {
  kTroubleFolder,
  kTroubleLock,
  kTroubleCreate,
  kTroubleRead,
  kTroubleDamaged,
  kTroubleWrite,
  kTroubleReadOnly,
};
struct CardReports {
  struct Cause {
    int kind;
    int detail;
  };
  Cause seen[32];
  int count = 0;
};
CardReports g_reports;

// True the first time this cause is met (and remembers it).
bool first_time(CardTrouble kind, int detail) {
  // Kind and detail must both match: two failed writes with different errno values give two
  // reports, the same errno again gives none, even for another path.
  for (int i = 0; i < g_reports.count; ++i) {
    if (g_reports.seen[i].kind == kind && g_reports.seen[i].detail == detail) return false;
  }
  if (g_reports.count == static_cast<int>(sizeof g_reports.seen / sizeof g_reports.seen[0])) return false;
  g_reports.seen[g_reports.count++] = {kind, detail};
  return true;
}

// The strerror text may be overwritten by a later strerror call, so it is to be formatted at once.
// An errno of 0 means a read that failed without a system error.
const char* reason_text(int sys_errno) {
  return sys_errno != 0 ? std::strerror(sys_errno) : "the file changed while it was read";
}

constexpr char kNotKept[] = "The memory card is unavailable and saves are not being kept this run";

// Each report goes to standard error and, once, to the player's screen.
void say(const char* text) {
  std::fprintf(stderr, "[Memory Card] %s\n", text);
  screen_notice("Memory card", text);
}

// Callers pass errno as an argument right after the failing call, before anything else can change
// it. A text longer than the notice limit is cut by snprintf.
void report_system(CardTrouble kind, const std::string& path, int sys_errno) {
  if (!first_time(kind, sys_errno)) return;
  const char* why = reason_text(sys_errno);
  char text[kScreenNoticeTextMax];
  switch (kind) {
    case kTroubleFolder:
      std::snprintf(text, sizeof text, "Cannot create the folder %s: %s. %s.", path.c_str(), why, kNotKept);
      break;
    case kTroubleLock:
      std::snprintf(text, sizeof text, "Cannot lock %s: %s%s. %s; the card file is left untouched.", path.c_str(),
                    why,
                    sys_errno == EWOULDBLOCK || sys_errno == EAGAIN
                        ? " (another running copy of the game is using this card)"
                        : "",
                    kNotKept);
      break;
    case kTroubleCreate:
      std::snprintf(text, sizeof text, "Cannot create %s: %s. %s.", path.c_str(), why, kNotKept);
      break;
    case kTroubleRead:
      std::snprintf(text, sizeof text, "Cannot read %s: %s. %s; the file is left untouched.", path.c_str(), why,
                    kNotKept);
      break;
    case kTroubleWrite:
      std::snprintf(text, sizeof text,
                    "Cannot write %s: %s. The change was not saved and the file keeps its previous content; saves "
                    "are not being kept while this lasts.",
                    path.c_str(), why);
      break;
    // Damaged and read-only cards have report functions of their own, because their detail is not
    // an errno.
    default:
      return;
  }
  say(text);
}

void report_damaged(const std::string& path, CardFileDefect defect) {
  if (!first_time(kTroubleDamaged, defect)) return;
  char text[kScreenNoticeTextMax];
  std::snprintf(text, sizeof text,
                "%s is damaged (%s). The game sees a damaged card and saves are not being kept; the file is left "
                "untouched unless the game formats the card.",
                path.c_str(), card_file_defect_text(defect));
  say(text);
}

// A card file the user made read-only (or one this user may not write): the
// save fails as a failed write does, and the file is left as it is.
void report_read_only(const std::string& path, u32 mode) {
  // The fixed detail 0 makes this one report per run, whatever the path or mode.
  if (!first_time(kTroubleReadOnly, 0)) return;
  char text[kScreenNoticeTextMax];
  // Mode 0444 has none of the write bits 0222, so the file itself is read-only; mode 0644 has one,
  // so it is this user who lacks the right.
  std::snprintf(text, sizeof text,
                "Cannot write %s: %s (%s, mode %04o). The change was not saved and the file is left as it is; saves "
                "are not being kept while this lasts.",
                path.c_str(), std::strerror(EACCES),
                (mode & 0222) == 0 ? "the file is read-only" : "this user may not write the file",
                static_cast<unsigned>(mode));
  say(text);
}

// Writes the card file (nothing in session-only mode); a failure is reported
// as the given kind.
bool save_card(CardTrouble kind) {
  // Tested before the path and the protection, so that a session-only change counts as saved and
  // the callers do not roll it back.
  if (card_store.session_only) return true;
  if (card_store.card_path.empty()) return false;
  // The atomic writer replaces the file by renaming a new one over it, which
  // the file's own permissions do not stop; a read-only card is kept so.
  u32 mode = 0;
  if (platform_fs_write_protected(card_store.card_path.c_str(), &mode)) {
    report_read_only(card_store.card_path, mode);
    return false;
  }
  std::vector<u8> image;
  card_store_serialize(card_store.records, &image);
  if (write_file_atomic(card_store.card_path.c_str(), image.data(), image.size())) return true;
  report_system(kind, card_store.card_path, errno);
  return false;
}

// Empty data is what marks a slot as free, so this frees every slot. clear() alone would keep the
// memory allocated, hence shrink_to_fit.
void clear_records(CardFileRecord* records) {
  for (int i = 0; i < kCardFileCount; ++i) {
    std::memset(records[i].entry, 0, kCardEntrySize);
    records[i].data.clear();
    records[i].data.shrink_to_fit();
  }
}

// The data decides, not the entry. A file of size 0 would look like a free slot, which is why
// card_store_create refuses that size.
bool used(const CardFileRecord& r) { return !r.data.empty(); }

u64 data_in_use() {
  u64 total = 0;
  for (const CardFileRecord& r : card_store.records) total += r.data.size();
  return total;
}

// Reads at most max bytes, so an unterminated name is not overrun; a result of max means "at least
// this long".
size_t bounded_length(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// Same owner and same name (over at most 32 characters).
bool owner_name_matches(const CardFileRecord& r, const char* name) {
  // The codes are raw bytes and need memcmp. The name may fill all 32 bytes without a terminator,
  // which strncmp with the limit allows for.
  return std::memcmp(r.entry + kEntryGameCode, card_store.owner.game, 4) == 0 &&
         std::memcmp(r.entry + kEntryCompany, card_store.owner.company, 2) == 0 &&
         std::strncmp(reinterpret_cast<const char*>(r.entry + kEntryFileName), name, kCardNameSize) == 0;
}

// The handle -1 tells the next mount that it must take the lock again.
void close_lock() {
  platform_lock_release(card_store.lock_handle);
  card_store.lock_handle = -1;
}

// Folder part of a path: everything before its last '/' or '\'.
std::string folder_of(const std::string& path) {
  // "saves/MemoryCardA.card" gives "saves"; a bare file name gives an empty string, and the mount
  // then skips making a folder.
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Shared gate of the calls that take a file number. The range test must come before the record is
// indexed: 126 is the last valid number, 127 is fatal.
CardResult check_file_number(u32 file_number) {
  if (!card_store.loaded) return kCardNoCard;
  if (file_number >= kCardFileCount) return kCardFatal;
  if (!used(card_store.records[file_number])) return kCardNoFile;
  return kCardReady;
}

}  // namespace

void card_store_set_directory(const char* folder) {
  // Must run before the paths change, since the lock held belongs to the old ones. It also clears
  // session_only, so that flag has to be set after the folder and before the mount.
  card_store_shutdown();
  card_store.card_path.clear();
  card_store.lock_path.clear();
  if (!folder || !*folder) return;
  card_store.card_path = std::string(folder) + "/MemoryCardA.card";
  card_store.lock_path = std::string(folder) + "/MemoryCardA.lock";
}

void card_store_set_session_only(bool on) {
  // If the flag could be turned off on a loaded card, the next save would write the whole
  // session's changes to the file.
  if (!card_store.loaded) card_store.session_only = on;
}

void card_store_set_owner(const CardOwnerIds& owner) { card_store.owner = owner; }

CardResult card_store_mount() {
  // A second mount keeps the records in memory and does not read the file again.
  if (card_store.loaded) return kCardReady;
  if (card_store.card_path.empty()) return kCardIoError;
  const std::string folder = folder_of(card_store.card_path);
  if (!folder.empty() && !ensure_directory(folder.c_str())) {
    report_system(kTroubleFolder, folder, errno);
    return kCardIoError;
  }
  // The lock is taken before the file is looked at. It stays held when a later step fails, so a
  // retry skips this part and a format of a broken card still runs under it.
  if (card_store.lock_handle < 0) {
    card_store.lock_handle = platform_lock_acquire(card_store.lock_path.c_str());
    if (card_store.lock_handle < 0) {
      report_system(kTroubleLock, card_store.lock_path, errno);
      return kCardBusy;
    }
  }
  // A load that fails below thus leaves an empty card with loaded still false, the state from
  // which card_store_format replaces a broken file.
  clear_records(card_store.records);
  // A missing file becomes an empty card, written at once. In session-only mode save_card succeeds
  // without creating anything.
  if (platform_fs_path_kind(card_store.card_path.c_str()) == kPathMissing) {
    if (!save_card(kTroubleCreate)) return kCardIoError;
    card_store.loaded = true;
    return kCardReady;
  }
  // Read into a scratch set so that a broken file leaves no half-read card.
  CardFileRecord parsed[kCardFileCount];
  CardFileProblem problem;
  const CardResult result = card_file_load(card_store.card_path.c_str(), parsed, &problem);
  if (result == kCardBroken) report_damaged(card_store.card_path, problem.defect);
  if (result == kCardIoError) report_system(kTroubleRead, card_store.card_path, problem.sys_errno);
  if (result != kCardReady) return result;
  for (int i = 0; i < kCardFileCount; ++i) {
    std::memcpy(card_store.records[i].entry, parsed[i].entry, kCardEntrySize);
    card_store.records[i].data.swap(parsed[i].data);
  }
  card_store.loaded = true;
  return kCardReady;
}

void card_store_shutdown() {
  // Nothing is saved here: outside session-only mode each change was written when it was made.
  card_store.loaded = false;
  card_store.session_only = false;
  clear_records(card_store.records);
  close_lock();
}

bool card_store_save() { return save_card(kTroubleWrite); }

CardResult card_store_format() {
  // A card that is not loaded is (re)read first even when the lock is
  // already held: formatting may replace a card that parsed as broken, but
  // never a file that could not be read at all.
  if (!card_store.loaded) {
    const CardResult mounted = card_store_mount();
    if (mounted != kCardReady && mounted != kCardBroken) return mounted;
  }
  // The old contents are moved aside by swapping, without copying the data, until the empty card
  // is on disk. After a failed save they come back and loaded keeps its value, so a broken card
  // stays unloaded.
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
  // Starts from all 127 slots and takes one off for each used one: with two files, 125 are free.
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
  // Measuring up to 33 characters tells a full name of 32 from one that is too long: 40 characters
  // count as 33 and are refused.
  const size_t name_len = name ? bounded_length(name, kCardNameSize + 1) : 0;
  if (name_len < 1 || name_len > kCardNameSize || size == 0 || size % kCardBlockSize != 0) return kCardFatal;
  int free_slot = -1;
  // The loop goes through all slots even after finding a free one, so an existing name is reported
  // ahead of a full directory or too little space.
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
  // Offset 0x33 is the low byte of the big-endian icon speeds field at 0x32, so the field reads
  // 0x0001.
  r.entry[0x33] = 0x01;
  r.entry[kEntryPermission] = 0x04;
  store_be16(r.entry + kEntryFirstBlock, 5);
  // The size was checked to be a multiple of the block size, so the division leaves no remainder.
  store_be16(r.entry + kEntryBlockCount, static_cast<u16>(size / kCardBlockSize));
  store_be32(r.entry + kEntryIconAddress, 0xFFFFFFFFu);
  store_be32(r.entry + kEntryCommentAddress, 0xFFFFFFFFu);
  // The zero-filled data makes the slot count as used.
  r.data.assign(size, 0);
  if (!card_store_save()) {
    // The slot was free before, so emptying it is the whole undo.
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
  // The swap frees the slot and keeps the data for the undo. Other files keep their numbers, as no
  // record is moved.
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
  // All 64 bytes are replaced, owner codes and name included, so later lookups go by the new
  // entry. The data is untouched.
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
  // Testing offset first keeps size - offset from wrapping. In a file of 8192 bytes, offset 8000
  // leaves 192, so a length of 200 is refused.
  if (offset > size || length > size - offset || (!buffer && length != 0)) return kCardFatal;
  // A write of no bytes still saves the card, so it can report a failing file; a read of none
  // simply succeeds.
  if (length == 0) return write && !card_store_save() ? kCardIoError : kCardReady;
  u8* where = r.data.data() + offset;
  if (!write) {
    std::memcpy(buffer, where, length);
    return kCardReady;
  }
  // Only the overwritten range is kept for the undo.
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
  g_reports = CardReports{};
}
