/*
 * Host code stands in for the guest's memory card routines, recognised by the address the guest is
 * about to execute. A matching call takes its arguments from the guest registers, passes through
 * query handling, callback, channel and mount checks, then runs one operation against the card
 * store; the result goes to r3 and the guest resumes at its return address. The mounted flag and
 * the last result persist between calls. A mount or format must therefore succeed before file
 * operations work, and a file must be opened or created before its record can be used to read,
 * write or close.
 */
#include "devices/card_library.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "devices/hle_callbacks.h"
#include "devices/guest_ram.h"
#include "shared/bytes.h"

CardLibraryState card_library;

namespace {

// Several guest addresses can share one operation: the blocking and callback forms run the same
// code and differ only in the callback register of their table row.
enum class CardOp : u8 {
  OwnerFromBoot, SetOwner, ResultQuery, ResultQueryMounted, Probe, ProbeSizes,
  FreeSpace, CardSize, SectorSize, Check, CheckTransfer, Mount, Unmount, Format,
  OpenNumber, OpenName, Close, Create, Read, Write, DeleteNumber, DeleteName,
  GetStatus, SetStatus,
};

struct CardEntry {
  u32 address;
  CardOp op;
  u8 callback_reg;  // register holding the completion callback; 0: synchronous
};

// Sorted by address for the binary search.
constexpr CardEntry kEntries[] = {
    {0x802A8A70, CardOp::OwnerFromBoot, 0},
    {0x802A8B4C, CardOp::SetOwner, 0},
    {0x802A8D30, CardOp::ResultQuery, 0},
    {0x802A8D60, CardOp::FreeSpace, 0},
    {0x802A8F38, CardOp::CardSize, 0},
    {0x802A8FBC, CardOp::SectorSize, 0},
    {0x802A9040, CardOp::ResultQueryMounted, 0},
    {0x802AA114, CardOp::Check, 5},  // the transfer-count pointer in r4 is left alone
    {0x802AA6A4, CardOp::Check, 4},
    {0x802AA6CC, CardOp::CheckTransfer, 0},
    {0x802AA728, CardOp::Check, 0},
    {0x802AA89C, CardOp::Probe, 0},
    {0x802AA8D4, CardOp::ProbeSizes, 0},
    {0x802AAF98, CardOp::Mount, 6},
    {0x802AB138, CardOp::Mount, 0},
    {0x802AB21C, CardOp::Unmount, 0},
    {0x802ABAF4, CardOp::Format, 0},
    {0x802ABDC8, CardOp::OpenNumber, 0},
    {0x802ABF28, CardOp::OpenName, 0},
    {0x802AC0A0, CardOp::Close, 0},
    {0x802AC22C, CardOp::Create, 7},
    {0x802AC44C, CardOp::Create, 0},
    {0x802AC77C, CardOp::Read, 7},
    {0x802AC8C4, CardOp::Read, 0},
    {0x802ACBB8, CardOp::Write, 7},
    {0x802ACCCC, CardOp::Write, 0},
    {0x802ACDB8, CardOp::DeleteNumber, 5},
    {0x802ACEE4, CardOp::DeleteNumber, 0},
    {0x802ACF2C, CardOp::DeleteName, 5},
    {0x802AD03C, CardOp::DeleteName, 0},
    {0x802AD27C, CardOp::GetStatus, 0},
    {0x802AD3A8, CardOp::SetStatus, 6},
    {0x802AD51C, CardOp::SetStatus, 0},
};
static_assert(sizeof kEntries / sizeof kEntries[0] == 33);

constexpr bool entries_sorted() {
  for (size_t i = 1; i < sizeof kEntries / sizeof kEntries[0]; ++i)
    if (kEntries[i - 1].address >= kEntries[i].address) return false;
  return true;
}
// Strictly ascending order also rules out duplicate addresses, so a badly placed row stops the
// build instead of making the binary search miss entries.
static_assert(entries_sorted());

const CardEntry* find_entry(u32 pc) {
  const CardEntry* end = kEntries + sizeof kEntries / sizeof kEntries[0];
  // The search yields the first row not below pc, so equality must still be tested: 0x802A8B50
  // lands on the row for 0x802A8D30 and is rejected.
  const CardEntry* e = std::lower_bound(kEntries, end, pc, [](const CardEntry& a, u32 b) { return a.address < b; });
  return e != end && e->address == pc ? e : nullptr;
}

// The file information record names the channel for these operations.
bool channel_from_file_info(CardOp op) { return op == CardOp::Close || op == CardOp::Read || op == CardOp::Write; }

// Operations that work on an unmounted card.
bool works_unmounted(CardOp op) { return op == CardOp::Mount || op == CardOp::Format || op == CardOp::ProbeSizes; }

// The channel is unsigned, so a guest value of -1 arrives as 0xFFFFFFFF and is fatal, not "no
// card". Closed file records rely on this.
s32 channel_rule(u32 channel) {
  if (channel == 1) return kCardNoCard;
  if (channel > 1) return kCardFatal;
  return kCardReady;
}

// Reads a file name of 1 to 32 characters, byte by byte (at most 33 bytes
// with its terminating zero), into out (33 bytes). False for a pointer
// outside RAM, an empty name or one without a zero in its 33 bytes.
bool read_name(CpuState* cpu, u32 address, char* out) {
  for (u32 i = 0; i <= kCardNameSize; ++i) {
    if (address + i < address) return false;
    // Checking one byte at a time lets a short name sit at the very end of RAM, where a check of
    // the full 33 bytes would refuse it.
    const u8* p = guest_ram_span(cpu, address + i, 1);
    if (!p) return false;
    out[i] = static_cast<char>(*p);
    if (*p == 0) return i >= 1;
  }
  return false;
}

void set_owner_from(const u8* bytes) {
  CardOwnerIds owner;
  std::memcpy(owner.game, bytes, 4);
  std::memcpy(owner.company, bytes + 4, 2);
  card_store_set_owner(owner);
}

void set_owner_from_boot_block(CpuState* cpu) {
  // Without usable RAM the owner set earlier stays in force.
  if (const u8* boot = guest_ram_span(cpu, GC_RAM_BASE, 6)) set_owner_from(boot);
}

// Fills an opened file's information record.
void fill_file_info(CpuState* cpu, u32 info_address, u32 file_number) {
  // Callers have already checked this span, so the pointer is used untested; a new caller must do
  // the same. The store span covers the whole record because the memset changes all of it.
  u8* info = guest_ram_store_span(cpu, info_address, kCardFileInfoSize);
  std::memset(info, 0, kCardFileInfoSize);
  store_be32(info + 0, 0);
  // Later reads and writes find their file through this word, and their channel through the zero
  // word before it.
  store_be32(info + 4, file_number);
  store_be16(info + 16, 5);
}

// Read and write: unit checks, the transfer, then the record update.
s32 transfer(CpuState* cpu, u32 info_address, bool write) {
  const u32 buffer = cpu->gpr[4], length = cpu->gpr[5], offset = cpu->gpr[6];
  const u32 unit = write ? kCardBlockSize : 512;
  // Reads work in units of 512 bytes: length 1024 at offset 512 passes, length 600 is fatal. A
  // length of zero passes this test.
  if (length % unit != 0 || offset % unit != 0) return kCardFatal;
  u8* bytes = guest_ram_span(cpu, buffer, length);
  if (!bytes) return kCardFatal;
  // run_entry has checked the record already. The file number is taken before any data is copied,
  // so a buffer overlapping the record cannot change which file is used.
  const u32 file_number = load_be32(guest_ram_span(cpu, info_address, kCardFileInfoSize) + 4);
  if (write) {
    const CardResult result = card_store_rw(file_number, bytes, length, offset, true);
    if (result != kCardReady) return result;
  } else {
    // Read into a scratch buffer first: guest RAM changes (and the store's
    // side effects fire) only for a read that succeeded.
    std::vector<u8> data(length);
    const CardResult result = card_store_rw(file_number, data.data(), length, offset, false);
    if (result != kCardReady) return result;
    // The span was obtained without side effects, so they are applied here, before the bytes
    // change.
    guest_ram_note_store(cpu, static_cast<u32>(bytes - cpu->ram), length);
    // For a zero length the vector's data pointer may be null, which memcpy must not be given.
    if (length) std::memcpy(bytes, data.data(), length);
  }
  u8* info = guest_ram_store_span(cpu, info_address, kCardFileInfoSize);
  // The record is touched only after a successful transfer and then holds the position just past
  // it: 512 bytes read at offset 1024 leave 1536.
  store_be32(info + 8, offset + length);
  store_be32(info + 12, 0);
  return kCardReady;
}

s32 get_status(CpuState* cpu) {
  u8* status = guest_ram_span(cpu, cpu->gpr[5], kCardStatSize);
  if (!status) return kCardFatal;
  u8 entry[kCardEntrySize];
  u32 length = 0;
  // The entry goes to a local buffer first, so a failed lookup leaves the guest's status block
  // unchanged and triggers no store side effects.
  const CardResult result = card_store_get_entry(cpu->gpr[4], entry, &length);
  if (result != kCardReady) return result;
  guest_ram_note_store(cpu, static_cast<u32>(status - cpu->ram), kCardStatSize);
  card_fill_stat(status, entry, length);
  return kCardReady;
}

s32 set_status(CpuState* cpu) {
  u8* status = guest_ram_span(cpu, cpu->gpr[5], kCardStatSize);
  if (!status) return kCardFatal;
  u8 entry[kCardEntrySize];
  u32 length = 0;
  // Starting from the stored entry preserves its name, owner codes and other fields; only the
  // banner, icon and comment settings below are taken from the guest, and the time is renewed.
  CardResult result = card_store_get_entry(cpu->gpr[4], entry, &length);
  if (result != kCardReady) return result;
  entry[kEntryBannerFormat] = status[kStatBannerFormat];
  std::memcpy(entry + kEntryIconAddress, status + kStatIconAddress, 4);
  std::memcpy(entry + kEntryIconFormats, status + kStatIconFormats, 4);  // formats and speeds
  std::memcpy(entry + kEntryCommentAddress, status + kStatCommentAddress, 4);
  store_be32(entry + kEntryTime, card_time_now());
  result = card_store_set_entry(cpu->gpr[4], entry);
  if (result != kCardReady) return result;
  guest_ram_note_store(cpu, static_cast<u32>(status - cpu->ram), kCardStatSize);
  // The status block is rebuilt from the updated entry, so the guest gets back the new time and
  // offsets that match the formats it just set.
  card_fill_stat(status, entry, length);
  return kCardReady;
}

// One operation on channel 0 after the common checks.
s32 run_operation(CpuState* cpu, CardOp op, u32 info_address) {
  const u32* r = cpu->gpr;
  char name[kCardNameSize + 1];
  switch (op) {
    case CardOp::ProbeSizes: {
      // A zero pointer means the caller does not want that value; a nonzero pointer outside RAM is
      // an error.
      u8* size = r[4] ? guest_ram_store_span(cpu, r[4], 4) : nullptr;
      u8* sector = r[5] ? guest_ram_store_span(cpu, r[5], 4) : nullptr;
      if ((r[4] && !size) || (r[5] && !sector)) return kCardFatal;
      if (size) store_be32(size, 128);
      if (sector) store_be32(sector, kCardBlockSize);
      return kCardReady;
    }
    case CardOp::FreeSpace: {
      // Both pointers are checked before the store is asked, so neither value is written if one of
      // them is bad. The store spans taken later add the side effects.
      if (!guest_ram_span(cpu, r[4], 4) || !guest_ram_span(cpu, r[5], 4)) return kCardFatal;
      u32 bytes = 0, entries = 0;
      const CardResult result = card_store_free_space(&bytes, &entries);
      if (result != kCardReady) return result;
      store_be32(guest_ram_store_span(cpu, r[4], 4), bytes);
      store_be32(guest_ram_store_span(cpu, r[5], 4), entries);
      return kCardReady;
    }
    case CardOp::CardSize: {
      u8* p = guest_ram_store_span(cpu, r[4], 2);
      if (!p) return kCardFatal;
      store_be16(p, 128);
      return kCardReady;
    }
    case CardOp::SectorSize: {
      u8* p = guest_ram_store_span(cpu, r[4], 4);
      if (!p) return kCardFatal;
      store_be32(p, kCardBlockSize);
      return kCardReady;
    }
    // Nothing is left to do: run_entry has already rejected a wrong channel or an unmounted card.
    case CardOp::Check:
      return kCardReady;
    case CardOp::CheckTransfer: {
      if (r[4] == 0) return kCardReady;
      u8* p = guest_ram_store_span(cpu, r[4], 4);
      if (!p) return kCardFatal;
      store_be32(p, 0);
      return kCardReady;
    }
    case CardOp::Mount: {
      const CardResult result = card_store_mount();
      // The flag follows the latest attempt, so a failed mount also clears an earlier successful
      // one. Format treats it the same way.
      card_library.mounted = result == kCardReady;
      return result;
    }
    case CardOp::Unmount:
      card_library.mounted = false;
      return kCardReady;
    case CardOp::Format: {
      const CardResult result = card_store_format();
      card_library.mounted = result == kCardReady;
      return result;
    }
    case CardOp::OpenNumber: {
      if (!guest_ram_span(cpu, r[5], kCardFileInfoSize)) return kCardFatal;
      // With null outputs only the result matters: the call tells whether the file number can be
      // opened.
      const CardResult result = card_store_get_entry(r[4], nullptr, nullptr);
      if (result != kCardReady) return result;
      fill_file_info(cpu, r[5], r[4]);
      return kCardReady;
    }
    case CardOp::OpenName: {
      if (!read_name(cpu, r[4], name) || !guest_ram_span(cpu, r[5], kCardFileInfoSize)) return kCardFatal;
      const s32 file = card_store_find(name);
      // A negative value is an error code to hand back unchanged; otherwise it is the file number.
      if (file < 0) return file;
      fill_file_info(cpu, r[5], static_cast<u32>(file));
      return kCardReady;
    }
    case CardOp::Close:
      // The first word of the record is its channel. With 0xFFFFFFFF there, a later read, write or
      // close through this record fails the channel rule with the fatal result.
      store_be32(guest_ram_store_span(cpu, info_address, kCardFileInfoSize), 0xFFFFFFFFu);
      return kCardReady;
    case CardOp::Create: {
      // The record pointer is checked before the file is created, so a bad pointer does not leave
      // a new file behind on the card.
      if (!read_name(cpu, r[4], name) || !guest_ram_span(cpu, r[6], kCardFileInfoSize)) return kCardFatal;
      const s32 file = card_store_create(name, r[5]);
      if (file < 0) return file;
      fill_file_info(cpu, r[6], static_cast<u32>(file));
      return kCardReady;
    }
    case CardOp::Read:
      return transfer(cpu, info_address, false);
    case CardOp::Write:
      return transfer(cpu, info_address, true);
    case CardOp::DeleteNumber:
      return card_store_delete(r[4]);
    case CardOp::DeleteName: {
      if (!read_name(cpu, r[4], name)) return kCardFatal;
      const s32 file = card_store_find(name);
      if (file < 0) return file;
      return card_store_delete(static_cast<u32>(file));
    }
    case CardOp::GetStatus:
      return get_status(cpu);
    case CardOp::SetStatus:
      return set_status(cpu);
    default:
      return kCardFatal;
  }
}

// Queries that follow none of the common rules.
bool run_query(CpuState* cpu, CardOp op, s32* result) {
  const u32 channel = cpu->gpr[3];
  switch (op) {
    case CardOp::OwnerFromBoot:
      set_owner_from_boot_block(cpu);
      *result = kCardReady;
      return true;
    case CardOp::SetOwner:
      // For this call r3 holds a pointer to six owner bytes, not a channel. A null or otherwise
      // unusable pointer falls back to the start of RAM.
      if (const u8* owner = guest_ram_span(cpu, channel, 6)) {
        set_owner_from(owner);
      } else {
        set_owner_from_boot_block(cpu);
      }
      *result = kCardReady;
      return true;
    // Asking for the result does not replace it, so the guest can poll repeatedly and see the same
    // value.
    case CardOp::ResultQuery:
      *result = channel == 0 ? card_library.last_result : channel_rule(channel);
      return true;
    case CardOp::ResultQueryMounted:
      *result = channel == 0 ? (card_library.mounted ? card_library.last_result : s32{kCardNoCard})
                             : channel_rule(channel);
      return true;
    case CardOp::Probe:
      *result = channel == 0 ? 1 : 0;
      return true;
    case CardOp::ProbeSizes:
      // Channel 0 answers mounted or not; the last result stays as it is.
      *result = channel == 0 ? run_operation(cpu, op, 0) : channel_rule(channel);
      return true;
    default:
      return false;
  }
}

s32 run_entry(CpuState* cpu, const CardEntry& e) {
  s32 result;
  // Queries return here and never reach the assignment of the last result below; failures of the
  // callback and channel checks leave it alone too.
  if (run_query(cpu, e.op, &result)) return result;

  const u32 callback = e.callback_reg ? cpu->gpr[e.callback_reg] : 0;
  if (callback) {
    // Ring space is checked before the operation runs; otherwise a write or delete could take
    // effect with no room to report its completion.
    if (hle_callback_ring.count >= kHleCallbackRingSize) return kCardBusy;
    // Guest instructions are four bytes wide and aligned, so the callback must be aligned and lie
    // in RAM.
    if ((callback & 3) != 0 || !guest_ram_span(cpu, callback, 4)) return kCardFatal;
  }

  u32 channel = cpu->gpr[3];
  u32 info_address = 0;
  if (channel_from_file_info(e.op)) {
    // For these operations r3 is the address of the file record, and the channel is that record's
    // first word.
    info_address = cpu->gpr[3];
    const u8* info = guest_ram_span(cpu, info_address, kCardFileInfoSize);
    if (!info) return kCardFatal;
    channel = load_be32(info);
  }
  result = channel_rule(channel);
  if (result != kCardReady) return result;

  result = (!card_library.mounted && !works_unmounted(e.op)) ? s32{kCardNoCard} : run_operation(cpu, e.op, info_address);
  // The operation is already finished when its callback is queued with the channel in r3 and zero
  // in r4. A failure queues nothing and is reported through the return value alone.
  if (result == kCardReady && callback && !hle_callbacks_enqueue(callback, channel, 0)) result = kCardBusy;
  card_library.last_result = result;
  return result;
}

}  // namespace

bool card_hle_call(CpuState* cpu, u32 pc) {
  const CardEntry* e = find_entry(pc);
  // False means pc is not a card entry, and no guest state has been changed.
  if (!e) return false;
  cpu->gpr[3] = static_cast<u32>(run_entry(cpu, *e));
  // Continuing at the link register acts as the routine's own return, so none of the guest code at
  // this address runs.
  cpu->pc = cpu->lr;
  return true;
}

void card_fill_stat(u8* status, const u8* entry, u32 length) {
  std::memset(status, 0, kCardStatSize);
  std::memcpy(status + kStatFileName, entry + kEntryFileName, kCardNameSize);
  store_be32(status + kStatLength, length);
  std::memcpy(status + kStatTime, entry + kEntryTime, 4);
  std::memcpy(status + kStatGameCode, entry + kEntryGameCode, 4);
  std::memcpy(status + kStatCompany, entry + kEntryCompany, 2);
  status[kStatBannerFormat] = entry[kEntryBannerFormat];
  std::memcpy(status + kStatIconAddress, entry + kEntryIconAddress, 4);
  std::memcpy(status + kStatIconFormats, entry + kEntryIconFormats, 2);
  std::memcpy(status + kStatIconSpeeds, entry + kEntryIconSpeeds, 2);
  std::memcpy(status + kStatCommentAddress, entry + kEntryCommentAddress, 4);

  // This address is the base of the graphics data. From it the offsets are laid end to end:
  // banner, banner palette, icons, shared icon palette, then the file's own data.
  u32 base = load_be32(entry + kEntryIconAddress);
  if (base == 0xFFFFFFFFu) {
    status[kStatBannerFormat] = 0;
    store_be16(status + kStatIconFormats, 0);
    store_be16(status + kStatIconSpeeds, 0);
    // Restarting from zero keeps the additions below from wrapping around from 0xFFFFFFFF.
    base = 0;
  }
  constexpr u32 kAbsent = 0xFFFFFFFFu;
  u32 next = base;
  switch (entry[kEntryBannerFormat] & 3) {
    case 1:  // 8-bit indexed: 96 x 32 texels, then a 256-colour palette
      store_be32(status + kStatBannerOffset, base);
      store_be32(status + kStatBannerPaletteOffset, base + 3072);
      // 96 x 32 one-byte texels take 3072 bytes and 256 two-byte colours take 512, together 3584.
      next = base + 3584;
      break;
    case 2:  // direct colour
      store_be32(status + kStatBannerOffset, base);
      store_be32(status + kStatBannerPaletteOffset, kAbsent);
      // Two bytes for each of the 96 x 32 texels, with no palette.
      next = base + 6144;
      break;
    default:
      store_be32(status + kStatBannerOffset, kAbsent);
      store_be32(status + kStatBannerPaletteOffset, kAbsent);
      break;
  }
  const u16 formats = load_be16(entry + kEntryIconFormats);
  bool indexed = false;
  for (int i = 0; i < 8; ++i) {
    // Each icon has two bits, icon 0 in the lowest. With base 0, banner format 1 and formats
    // 0x0009, icon 0 is indexed at 3584, icon 1 is direct colour at 4608, the palette follows at
    // 6656 and the data at 7168. Other format values take no space.
    const u32 f = (formats >> (2 * i)) & 3;
    u32 offset = kAbsent;
    if (f == 1 || f == 2) {
      offset = next;
      next += f == 1 ? 1024 : 2048;
      indexed = indexed || f == 1;
    }
    store_be32(status + kStatIconOffsets + 4 * i, offset);
  }
  // One palette after the last icon serves all the indexed icons, so its 512 bytes are added once
  // at most.
  if (indexed) {
    store_be32(status + kStatIconPaletteOffset, next);
    next += 512;
  } else {
    store_be32(status + kStatIconPaletteOffset, kAbsent);
  }
  store_be32(status + kStatDataOffset, next);
}

u32 card_time_now() {
  constexpr s64 kEpoch2000 = 946684800;
  const s64 now = static_cast<s64>(std::time(nullptr));
  // A host clock at or before the start of 2000, or a failed time call returning -1, gives zero
  // instead of wrapping to a huge unsigned value.
  if (now <= kEpoch2000) return 0;
  return static_cast<u32>(now - kEpoch2000);
}

// Only the state held here returns to its defaults; the card store is not touched.
void card_library_reset_for_test() { card_library = CardLibraryState{}; }
