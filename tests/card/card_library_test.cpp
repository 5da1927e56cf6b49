// The card library replacements on a guest CPU record with a small RAM and
// a card store in a scratch folder: channel rules, asynchronous forms and the
// callback ring, transfer units, names, file information and status records.
#include "devices/card_library.h"

#include <cstdio>
#include <ctime>

#include "tests/card/callback_ring_double.h"
#include "tests/card/card_fixture.h"

namespace {

// Guest entry points.
constexpr u32 kOwnerFromBoot = 0x802A8A70, kSetOwner = 0x802A8B4C, kResult = 0x802A8D30,
              kResultMounted = 0x802A9040, kFreeSpace = 0x802A8D60, kCardSize = 0x802A8F38,
              kSectorSize = 0x802A8FBC, kProbe = 0x802AA89C, kProbeSizes = 0x802AA8D4, kCheck = 0x802AA728,
              kCheckXfer = 0x802AA6CC, kCheckAsync = 0x802AA6A4, kCheckXferAsync = 0x802AA114,
              kMount = 0x802AB138, kMountAsync = 0x802AAF98, kUnmount = 0x802AB21C, kFormat = 0x802ABAF4,
              kOpenNumber = 0x802ABDC8, kOpenName = 0x802ABF28, kClose = 0x802AC0A0, kCreate = 0x802AC44C,
              kCreateAsync = 0x802AC22C, kRead = 0x802AC8C4, kReadAsync = 0x802AC77C, kWrite = 0x802ACCCC,
              kWriteAsync = 0x802ACBB8, kDeleteNumber = 0x802ACEE4, kDeleteNumberAsync = 0x802ACDB8,
              kDeleteName = 0x802AD03C, kDeleteNameAsync = 0x802ACF2C, kGetStatus = 0x802AD27C,
              kSetStatus = 0x802AD51C, kSetStatusAsync = 0x802AD3A8;

// The only valid cached addresses are 0x80000000 to 0x8007FFFF, and the tests place records
// relative to that end to make them overrun by a known amount.
constexpr u32 kRamSize = 0x80000;
// The scratch areas must not overlap: the name takes 64 bytes, the information record 20, the
// status record 108, and the buffer is used up to kBuffer + 0x8400. No guest code runs, so
// kCallback only has to be an aligned RAM address, and kLr is just the value pc must hold after a
// call.
constexpr u32 kName = 0x80001000, kInfo = 0x80001100, kStat = 0x80001200, kWord = 0x80001300,
              kWord2 = 0x80001304, kBuffer = 0x80010000, kCallback = 0x80002000, kLr = 0x80005554;

// Puts a guest CPU and RAM on top of the scratch card folder. Tests fill RAM, run one entry point
// through call(), then look at r3, at RAM, and at the library, ring and store globals.
class CardLibraryTest : public CardFolderTest {
 protected:
  void SetUp() override {
    CardFolderTest::SetUp();
    card_library_reset_for_test();
    callback_ring_reset();
    ram_.assign(kRamSize, 0);
    std::memset(&cpu_, 0, sizeof cpu_);
    // The CPU record points into the vector's storage, so ram_ must not be resized after this.
    cpu_.ram = ram_.data();
    cpu_.ram_size = kRamSize;
    std::memcpy(ram_.data(), "GKQE8P", 6);  // boot block: game and company codes
  }
  void TearDown() override {
    card_library_reset_for_test();
    callback_ring_reset();
    CardFolderTest::TearDown();
  }
  // Dropping the top three bits makes 0x80001300 and 0xC0001300 the same byte. Nothing checks the
  // range, so use it only for addresses inside the small RAM.
  u8* at(u32 address) { return ram_.data() + (address & 0x1FFFFFFF); }
  // Clearing 64 bytes first gives the name its terminator and removes a longer earlier name; the
  // text must stay below 64 characters.
  void put_name(const std::string& s) {
    std::memset(at(kName), 0, 64);
    std::memcpy(at(kName), s.data(), s.size());
  }
  // Runs the replacement at pc with the arguments in r3, r4, ...
  s32 call(u32 pc, std::initializer_list<u32> args) {
    // Only the registers named by args are set. Later argument registers are not cleared between
    // calls, so pass a zero explicitly where an entry reads one, such as an absent callback.
    int r = 3;
    for (u32 a : args) cpu_.gpr[r++] = a;
    cpu_.lr = kLr;
    cpu_.pc = pc;
    EXPECT_TRUE(card_hle_call(&cpu_, pc)) << std::hex << pc;
    // A handled call has to return to the guest caller by itself, by moving pc to the link
    // register.
    EXPECT_EQ(cpu_.pc, kLr);
    return static_cast<s32>(cpu_.gpr[3]);
  }
  // A failed assertion here leaves only this helper, and the test that called it goes on.
  void mount() {
    ASSERT_EQ(call(kOwnerFromBoot, {}), 0);
    ASSERT_EQ(call(kMount, {0}), 0);
  }
  // Creates a file (the result is returned, the file number is in the
  // information record left at kInfo).
  s32 create(const std::string& name, u32 size) {
    put_name(name);
    return call(kCreate, {0, kName, size, kInfo});
  }

  std::vector<u8> ram_;
  CpuState cpu_;
};

// Entries match on the exact address: the first two values lie four bytes past kOwnerFromBoot and
// kSetStatus. A declined call must leave pc alone so that the caller can still run the guest code
// there.
TEST_F(CardLibraryTest, OtherAddressesAreDeclined) {
  for (u32 pc : {0x802A8A74u, 0x802AD520u, 0u}) {
    cpu_.pc = pc;
    EXPECT_FALSE(card_hle_call(&cpu_, pc));
    EXPECT_EQ(cpu_.pc, pc);
  }
}

// Channel 0 is the card, channel 1 is an empty slot and any other value is a fatal argument. A
// refusal by channel must leave the last result and the callback ring untouched, which the marker
// 77 and the ring count check at the end.
TEST_F(CardLibraryTest, ChannelRulesAcrossTheEntries) {
  mount();
  ASSERT_EQ(create("file", 8192), 0);
  card_library.last_result = 77;
  // Entries that take the channel in r3 (the other arguments point at valid memory).
  const u32 with_channel[] = {kFreeSpace,  kCardSize,     kSectorSize,  kProbeSizes,     kCheck,       kCheckXfer,
                              kCheckAsync, kCheckXferAsync, kMount,     kMountAsync,     kUnmount,     kFormat,
                              kOpenNumber, kOpenName,     kCreate,      kCreateAsync,    kDeleteNumber, kDeleteNumberAsync,
                              kDeleteName, kDeleteNameAsync, kGetStatus, kSetStatus,     kSetStatusAsync, kResultMounted};
  put_name("file");
  for (u32 pc : with_channel) {
    for (u32 channel : {1u, 2u, 0xFFFFFFFFu}) {
      const s32 expect = channel == 1 ? kCardNoCard : kCardFatal;
      // One argument list serves entries with different signatures, because the channel alone has
      // to decide the result.
      EXPECT_EQ(call(pc, {channel, kWord, kWord2, kInfo, 0}), expect) << std::hex << pc << " ch " << channel;
    }
  }
  // Entries that take the channel from the file information record.
  for (u32 pc : {kClose, kRead, kReadAsync, kWrite, kWriteAsync}) {
    for (u32 channel : {1u, 2u, 0xFFFFFFFFu}) {
      // The first word of the information record is the channel, so these entries must read guest
      // memory before they can apply the same rule.
      store_be32(at(kInfo), channel);
      const s32 expect = channel == 1 ? kCardNoCard : kCardFatal;
      EXPECT_EQ(call(pc, {kInfo, kBuffer, 8192, 0, 0}), expect) << std::hex << pc << " ch " << channel;
    }
    // A record outside RAM.
    EXPECT_EQ(call(pc, {0x80000000 + kRamSize - 19, kBuffer, 8192, 0, 0}), kCardFatal) << std::hex << pc;
  }
  EXPECT_EQ(card_library.last_result, 77);
  EXPECT_EQ(hle_callback_ring.count, 0u);
  EXPECT_EQ(card_store_find("file"), 0);  // nothing was deleted on another channel

  // The probe answers yes or no, not with a result code, so channel 2 gives 0 here where the other
  // entries give the fatal result.
  EXPECT_EQ(call(kProbe, {0}), 1);
  EXPECT_EQ(call(kProbe, {1}), 0);
  EXPECT_EQ(call(kProbe, {2}), 0);
  EXPECT_EQ(call(kResult, {0}), 77);
  EXPECT_EQ(call(kResult, {1}), kCardNoCard);
  EXPECT_EQ(call(kResult, {5}), kCardFatal);
}

TEST_F(CardLibraryTest, UnmountedCardAndResultQueries) {
  EXPECT_EQ(call(kResult, {0}), kCardNoCard);  // the value at start
  for (u32 pc : {kCheck, kFreeSpace, kCardSize, kOpenNumber, kCreate, kDeleteNumber, kGetStatus, kUnmount}) {
    // Setting 5 again for each entry proves that this very call stored its refusal, not an earlier
    // one.
    card_library.last_result = 5;
    // The mount check comes before the argument checks: kOpenNumber gets kWord as its file number,
    // far above the highest number 126, and still reports no card instead of a fatal argument.
    EXPECT_EQ(call(pc, {0, kWord, kWord2, kInfo}), kCardNoCard) << std::hex << pc;
    EXPECT_EQ(card_library.last_result, kCardNoCard) << std::hex << pc;
  }
  store_be32(at(kInfo), 0);
  EXPECT_EQ(call(kRead, {kInfo, kBuffer, 512, 0}), kCardNoCard);
  EXPECT_EQ(call(kClose, {kInfo}), kCardNoCard);

  // Sizes answer without a mount and leave the last result alone.
  card_library.last_result = 5;
  EXPECT_EQ(call(kProbeSizes, {0, kWord, kWord2}), 0);
  EXPECT_EQ(load_be32(at(kWord)), 128u);
  EXPECT_EQ(load_be32(at(kWord2)), 8192u);
  // Null output pointers are optional for this entry and are skipped, while a nonzero pointer
  // outside RAM is refused. kFreeSpace differs and refuses null.
  EXPECT_EQ(call(kProbeSizes, {0, 0, 0}), 0);
  EXPECT_EQ(call(kProbeSizes, {0, 0x70000000, 0}), kCardFatal);
  EXPECT_EQ(card_library.last_result, 5);

  ASSERT_EQ(call(kMount, {0}), 0);
  EXPECT_TRUE(card_library.mounted);
  EXPECT_EQ(call(kResultMounted, {0}), 0);
  EXPECT_EQ(call(kCheckXfer, {0, kWord}), 0);
  EXPECT_EQ(load_be32(at(kWord)), 0u);
  EXPECT_EQ(call(kCheckXfer, {0, 0}), 0);
  EXPECT_EQ(call(kCheckXfer, {0, 0x90000000}), kCardFatal);
  EXPECT_EQ(call(kUnmount, {0}), 0);
  EXPECT_FALSE(card_library.mounted);
  // The two queries part after an unmount: this one reports that no card is mounted, while the
  // plain one still returns the 0 that the unmount itself left.
  EXPECT_EQ(call(kResultMounted, {0}), kCardNoCard);
  EXPECT_EQ(call(kResult, {0}), 0);
  // The store stays loaded and locked: the next mount is immediate.
  EXPECT_TRUE(card_store.loaded);
  EXPECT_EQ(call(kMount, {0}), 0);
}

TEST_F(CardLibraryTest, SizesAndFreeSpace) {
  mount();
  ASSERT_EQ(create("a", 3 * 8192), 0);
  EXPECT_EQ(call(kFreeSpace, {0, kWord, kWord2}), 0);
  // An empty card offers 0xFF6000 bytes, which is 2043 blocks of 8192. The three blocks taken here
  // leave 0xFF0000, and one of the 127 directory entries is used.
  EXPECT_EQ(load_be32(at(kWord)), 0xFF6000u - 3 * 8192);
  EXPECT_EQ(load_be32(at(kWord2)), 126u);
  EXPECT_EQ(call(kFreeSpace, {0, kWord, 0}), kCardFatal);
  EXPECT_EQ(card_library.last_result, kCardFatal);
  // The marker shows the width of the store: the halfword covers bytes 0 and 1, so byte 2 must
  // keep 0xEE.
  std::memset(at(kWord), 0xEE, 4);
  EXPECT_EQ(call(kCardSize, {0, kWord}), 0);
  EXPECT_EQ(load_be16(at(kWord)), 128);
  EXPECT_EQ(at(kWord)[2], 0xEE);  // a 16-bit store
  EXPECT_EQ(call(kSectorSize, {0, kWord + 0x40000000}), 0);  // the uncached view is accepted
  EXPECT_EQ(load_be32(at(kWord)), 8192u);
  // A four-byte store that starts three bytes before the end runs one byte past RAM.
  EXPECT_EQ(call(kSectorSize, {0, 0x80000000 + kRamSize - 3}), kCardFatal);
  // Masking alone would turn 0xA0001300 into the same offset as kWord, so the address check must
  // look at the segment bits too.
  EXPECT_EQ(call(kSectorSize, {0, 0xA0000000 + 0x1300}), kCardFatal);
}

// Asynchronous forms do their work inside the call and then queue the callback. Refusals found
// before the work leave the last result alone; failures during or after it are stored there.
TEST_F(CardLibraryTest, AsyncFormsAndTheCallbackRing) {
  // A full ring refuses at once, without mounting and without a new last result.
  hle_callback_ring.count = 128;
  // Setting only the count is enough to make the ring look full, since a refusal never reads the
  // entries.
  EXPECT_EQ(call(kMountAsync, {0, 0, 0, kCallback}), kCardBusy);
  EXPECT_FALSE(card_library.mounted);
  EXPECT_EQ(card_library.last_result, kCardNoCard);
  hle_callback_ring.count = 0;
  // Bad callbacks: misaligned, outside RAM.
  for (u32 cb : {kCallback + 2, 0x80000000 + kRamSize, 0x70000000u}) {
    // The callback is checked before the mount runs. The last result therefore keeps its starting
    // value, where a mount that had run would have stored 0.
    EXPECT_EQ(call(kMountAsync, {0, 0, 0, cb}), kCardFatal) << std::hex << cb;
    EXPECT_EQ(card_library.last_result, kCardNoCard);
  }
  EXPECT_EQ(hle_callback_ring.count, 0u);
  // A successful mount queues the callback with r3 = channel 0 and r4 = 0.
  EXPECT_EQ(call(kMountAsync, {0, 0x1234, 0x5678, kCallback}), 0);
  EXPECT_TRUE(card_library.mounted);
  ASSERT_EQ(hle_callback_ring.count, 1u);
  EXPECT_EQ(hle_callback_ring.entries[0].function, kCallback);
  EXPECT_EQ(hle_callback_ring.entries[0].r3, 0u);
  EXPECT_EQ(hle_callback_ring.entries[0].r4, 0u);
  // No callback: nothing queued.
  EXPECT_EQ(call(kCheckAsync, {0, 0}), 0);
  EXPECT_EQ(hle_callback_ring.count, 1u);
  // A failed operation returns its result and queues nothing.
  put_name("missing");
  EXPECT_EQ(call(kDeleteNameAsync, {0, kName, kCallback}), kCardNoFile);
  EXPECT_EQ(hle_callback_ring.count, 1u);
  EXPECT_EQ(card_library.last_result, kCardNoFile);

  // An asynchronous read with 128 queued callbacks: -1, last result unchanged.
  ASSERT_EQ(create("f", 8192), 0);
  card_library.last_result = 0;
  hle_callback_ring.count = 128;
  EXPECT_EQ(call(kReadAsync, {kInfo, kBuffer, 512, 0, kCallback}), kCardBusy);
  EXPECT_EQ(card_library.last_result, 0);
  EXPECT_EQ(call(kCheckXferAsync, {0, kWord, kCallback}), kCardBusy);
  hle_callback_ring.count = 1;

  // The ring fills while the operation runs: -1, also as the last result.
  callback_ring_refuse_next = true;
  // The count is only 1, so the check for room before the operation passes and the refusal comes
  // at the enqueue itself. That is why this busy result is stored, unlike the ones above. The flag
  // clears itself, so the same call then succeeds and the count goes from 1 to 2.
  EXPECT_EQ(call(kCheckXferAsync, {0, kWord, kCallback}), kCardBusy);
  EXPECT_EQ(card_library.last_result, kCardBusy);
  EXPECT_EQ(call(kCheckXferAsync, {0, kWord, kCallback}), 0);
  EXPECT_EQ(hle_callback_ring.count, 2u);
}

// Writes need length and offset in multiples of 8192, reads in multiples of 512, and the whole
// buffer must lie in RAM. A successful transfer leaves offset plus length in the record's word at
// 8.
TEST_F(CardLibraryTest, ReadAndWriteUnitsAndOffsets) {
  mount();
  ASSERT_EQ(create("data", 16384), 0);
  EXPECT_EQ(load_be32(at(kInfo)), 0u);
  EXPECT_EQ(load_be32(at(kInfo) + 4), 0u);
  EXPECT_EQ(load_be16(at(kInfo) + 16), 5);

  for (u32 i = 0; i < 8192; ++i) at(kBuffer)[i] = static_cast<u8>(i * 3 + 1);
  EXPECT_EQ(call(kWrite, {kInfo, kBuffer, 512, 0}), kCardFatal);
  EXPECT_EQ(call(kWrite, {kInfo, kBuffer, 8192, 512}), kCardFatal);
  EXPECT_EQ(call(kWrite, {kInfo, kBuffer, 8192, 16384}), kCardFatal);  // past the file's end
  // Only the first 4096 of the 8192 bytes lie in RAM; a start address inside RAM is not enough.
  EXPECT_EQ(call(kWrite, {kInfo, 0x80000000 + kRamSize - 4096, 8192, 0}), kCardFatal);
  EXPECT_EQ(call(kWriteAsync, {kInfo, kBuffer, 8192, 8192, kCallback}), 0);
  EXPECT_EQ(load_be32(at(kInfo) + 8), 16384u);
  EXPECT_EQ(load_be32(at(kInfo) + 12), 0u);
  EXPECT_EQ(hle_callback_ring.count, 1u);

  EXPECT_EQ(call(kRead, {kInfo, kBuffer + 0x8000, 256, 0}), kCardFatal);
  EXPECT_EQ(call(kRead, {kInfo, kBuffer + 0x8000, 512, 256}), kCardFatal);
  EXPECT_EQ(call(kRead, {kInfo, 0x80000000 + kRamSize - 511, 512, 0}), kCardFatal);
  // File offset 8704 is 512 bytes into the block written from kBuffer, hence the comparison with
  // kBuffer + 512. The position afterwards is 8704 + 1024 = 9728.
  EXPECT_EQ(call(kRead, {kInfo, kBuffer + 0x8000, 1024, 8192 + 512}), 0);
  EXPECT_EQ(std::memcmp(at(kBuffer + 0x8000), at(kBuffer + 512), 1024), 0);
  EXPECT_EQ(load_be32(at(kInfo) + 8), 8192u + 512 + 1024);
  // A read that the store refuses leaves the buffer alone.
  std::memset(at(kBuffer + 0x8000), 0xCD, 1024);
  EXPECT_EQ(call(kRead, {kInfo, kBuffer + 0x8000, 1024, 16384}), kCardFatal);
  EXPECT_EQ(at(kBuffer + 0x8000)[0], 0xCD);
  // A reservation on the read buffer is broken by the host's store.
  cpu_.reserve_valid = 1;
  // The reserved address lies 512 bytes into the 1024 that are read, so a test of the buffer's
  // start address alone would miss it.
  cpu_.reserve_address = kBuffer + 0x8000 + 0x200;
  EXPECT_EQ(call(kRead, {kInfo, kBuffer + 0x8000, 1024, 0}), 0);
  EXPECT_EQ(cpu_.reserve_valid, 0);
  // A bad file number in the record.
  store_be32(at(kInfo) + 4, 127);
  // 127 is outside the directory and is fatal, while 1 is a valid number whose slot is empty and
  // gives no file.
  EXPECT_EQ(call(kRead, {kInfo, kBuffer, 512, 0}), kCardFatal);
  store_be32(at(kInfo) + 4, 1);
  EXPECT_EQ(call(kRead, {kInfo, kBuffer, 512, 0}), kCardNoFile);

  // A failed save passes -5 through and keeps the data.
  store_be32(at(kInfo) + 4, 0);
  std::memset(at(kBuffer), 0x99, 8192);
  platform_fs_inject_fault_for_test(kFaultRename, 1);
  EXPECT_EQ(call(kWrite, {kInfo, kBuffer, 8192, 0}), kCardIoError);
  EXPECT_EQ(call(kRead, {kInfo, kBuffer + 0x8000, 512, 0}), 0);
  // The only successful write went to offset 8192, so the first block still holds the zeros from
  // creation. Reading 0x99 here would mean that the failed save had stayed in memory.
  EXPECT_EQ(at(kBuffer + 0x8000)[0], 0);
}

// Names may have 1 to 32 characters and must end inside RAM. File numbers run from 0 to 126, and a
// new file takes the lowest free one.
TEST_F(CardLibraryTest, NamesOpenCloseAndDelete) {
  mount();
  const std::string n32(32, 'q');
  ASSERT_EQ(create(n32, 8192), 0);
  put_name(std::string(33, 'q'));
  EXPECT_EQ(call(kOpenName, {0, kName, kInfo}), kCardFatal);
  EXPECT_EQ(call(kCreate, {0, kName, 8192, kInfo}), kCardFatal);
  put_name("");
  EXPECT_EQ(call(kOpenName, {0, kName, kInfo}), kCardFatal);
  // A name running into the end of RAM.
  std::memset(at(0x80000000 + kRamSize - 8), 'z', 8);
  // Eight characters are well within the length limit; the refusal comes from reaching the end of
  // RAM without a terminator.
  EXPECT_EQ(call(kOpenName, {0, 0x80000000 + kRamSize - 8, kInfo}), kCardFatal);
  put_name("nope");
  EXPECT_EQ(call(kOpenName, {0, kName, kInfo}), kCardNoFile);

  // Filling the record first proves that opening writes all 20 bytes, the zero ones included.
  std::memset(at(kInfo), 0xEE, 20);
  put_name(n32);
  EXPECT_EQ(call(kOpenName, {0, kName, kInfo}), 0);
  const u8 expect_info[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0};
  EXPECT_EQ(std::memcmp(at(kInfo), expect_info, 20), 0);
  EXPECT_EQ(call(kOpenName, {0, kName, 0x80000000 + kRamSize - 19}), kCardFatal);
  EXPECT_EQ(call(kClose, {kInfo}), 0);
  // Closing overwrites the channel with -1. The second close reads that as a channel other than 0
  // or 1, so the ordinary channel rule makes it fatal and no separate open flag is needed.
  EXPECT_EQ(load_be32(at(kInfo)), 0xFFFFFFFFu);
  EXPECT_EQ(call(kClose, {kInfo}), kCardFatal);  // already closed

  EXPECT_EQ(call(kOpenNumber, {0, 0, kInfo}), 0);
  EXPECT_EQ(std::memcmp(at(kInfo), expect_info, 20), 0);
  EXPECT_EQ(call(kOpenNumber, {0, 3, kInfo}), kCardNoFile);
  EXPECT_EQ(call(kOpenNumber, {0, 127, kInfo}), kCardFatal);

  ASSERT_EQ(create("second", 8192), 0);
  EXPECT_EQ(load_be32(at(kInfo) + 4), 1u);
  put_name("second");
  EXPECT_EQ(call(kCreate, {0, kName, 8192, kInfo}), kCardExists);
  EXPECT_EQ(call(kDeleteName, {0, kName}), 0);
  EXPECT_EQ(call(kDeleteName, {0, kName}), kCardNoFile);
  EXPECT_EQ(call(kDeleteNumber, {0, 0}), 0);
  EXPECT_EQ(call(kDeleteNumber, {0, 0}), kCardNoFile);
  EXPECT_EQ(call(kDeleteNumberAsync, {0, 200, kCallback}), kCardFatal);
}

// A file belongs to the six code bytes current when it was created, and lookups by name see only
// files of the current owner. Two owners can therefore each have a file called "mine", in slots 0
// and 1.
TEST_F(CardLibraryTest, OwnerCodesComeFromTheBootBlockOrThePointer) {
  ASSERT_EQ(call(kMount, {0}), 0);
  std::memcpy(at(0x80003000), "GZZE01", 6);
  EXPECT_EQ(call(kSetOwner, {0x80003000}), 0);
  ASSERT_EQ(create("mine", 8192), 0);
  u8 entry[64];
  ASSERT_EQ(card_store_get_entry(0, entry, nullptr), kCardReady);
  EXPECT_EQ(std::memcmp(entry, "GZZE01", 6), 0);
  // A bad pointer falls back to the boot block.
  EXPECT_EQ(call(kSetOwner, {0x10}), 0);
  put_name("mine");
  EXPECT_EQ(call(kOpenName, {0, kName, kInfo}), kCardNoFile);  // another owner's file
  ASSERT_EQ(create("mine", 8192), 0);
  ASSERT_EQ(load_be32(at(kInfo) + 4), 1u);
  ASSERT_EQ(card_store_get_entry(1, entry, nullptr), kCardReady);
  EXPECT_EQ(std::memcmp(entry, "GKQE8P", 6), 0);
}

// Builds a directory entry whose other fields hold distinct marker values, so that a field copied
// to the wrong place in the status record shows up.
std::vector<u8> entry_with(u32 icon_address, u8 banner, u16 formats) {
  std::vector<u8> e = test_entry("GKQE", "8P", "status");
  e[0x07] = banner;
  store_be32(e.data() + 0x28, 0x12345678);
  store_be32(e.data() + 0x2C, icon_address);
  store_be16(e.data() + 0x30, formats);
  store_be16(e.data() + 0x32, 0xABCD);
  store_be32(e.data() + 0x3C, 0x00000400);
  return e;
}

// Calls the record builder directly, without a guest CPU or a mounted card. Offsets run on from
// the icon address in the order banner, banner palette, icons, one shared icon palette, data;
// 0xFFFFFFFF marks a part that is absent.
TEST(CardFillStat, OffsetsFollowBannerAndIcons) {
  // Formats hold two bits per icon, icon 0 lowest: 0x8009 makes icon 0 indexed (1) and icons 1 and
  // 7 direct (2). From 0x1000, the indexed banner takes 3072 bytes and its palette 512, so icon 0
  // is at 0x1E00. It takes 1024 bytes, and each direct icon 2048, giving 0x2200, 0x2A00, the icon
  // palette at 0x3200 and data at 0x3400.
  struct Case {
    u32 icon_address;
    u8 banner;
    u16 formats;
    u32 banner_off, banner_pal, icons[8], icon_pal, data;
  } cases[] = {
      // No icon address: banner 2 and two indexed icons laid out from 0.
      {0xFFFFFFFF, 2, 0x0005, 0, 0xFFFFFFFF,
       {6144, 7168, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 8192, 8704},
      // Indexed banner, icon 0 indexed, icon 1 direct, icon 7 direct.
      {0x1000, 1, 0x8009, 0x1000, 0x1C00,
       {0x1E00, 0x2200, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x2A00}, 0x3200, 0x3400},
      // No banner, direct icons only: no palette.
      {0x40, 0, 0x000A, 0xFFFFFFFF, 0xFFFFFFFF,
       {0x40, 0x840, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0xFFFFFFFF, 0x1040},
      // Format 3 icons take no space.
      {0x0, 3, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
       {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formats);
    const std::vector<u8> e = entry_with(c.icon_address, c.banner, c.formats);
    u8 st[108];
    // The filler makes a field that the builder forgets to write differ from the expected zeros.
    std::memset(st, 0x77, sizeof st);
    card_fill_stat(st, e.data(), 24576);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(st)), "status");
    EXPECT_EQ(load_be32(st + 0x20), 24576u);
    EXPECT_EQ(load_be32(st + 0x24), 0x12345678u);
    EXPECT_EQ(std::memcmp(st + 0x28, "GKQE8P", 6), 0);
    EXPECT_EQ(load_be32(st + 0x30), c.icon_address);
    EXPECT_EQ(load_be32(st + 0x38), 0x400u);
    // Without an icon address the record shows banner and formats as 0, yet the offsets still
    // follow the entry's real values, counted from 0. The first case thus expects icon 0 at 6144,
    // right after a direct banner.
    const bool absent = c.icon_address == 0xFFFFFFFF;
    EXPECT_EQ(st[0x2E], absent ? 0 : c.banner);
    EXPECT_EQ(load_be16(st + 0x34), absent ? 0 : c.formats);
    EXPECT_EQ(load_be16(st + 0x36), absent ? 0 : 0xABCD);
    EXPECT_EQ(load_be32(st + 0x3C), c.banner_off);
    EXPECT_EQ(load_be32(st + 0x40), c.banner_pal);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(load_be32(st + 0x44 + 4 * i), c.icons[i]) << i;
    EXPECT_EQ(load_be32(st + 0x64), c.icon_pal);
    EXPECT_EQ(load_be32(st + 0x68), c.data);
  }
}

TEST_F(CardLibraryTest, GetAndSetStatus) {
  mount();
  ASSERT_EQ(create("status", 8192), 0);
  // The status record is 108 bytes long, so this one ends one byte past RAM.
  EXPECT_EQ(call(kGetStatus, {0, 0, 0x80000000 + kRamSize - 107}), kCardFatal);
  EXPECT_EQ(call(kGetStatus, {0, 1, kStat}), kCardNoFile);
  ASSERT_EQ(call(kGetStatus, {0, 0, kStat}), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(at(kStat))), "status");
  EXPECT_EQ(load_be32(at(kStat) + 0x20), 8192u);
  EXPECT_EQ(load_be32(at(kStat) + 0x68), 0u);  // no icon address, no banner

  // The game sets banner and icons; the time is stamped now.
  u8* st = at(kStat);
  st[0x2E] = 2;
  store_be32(st + 0x30, 0x200);
  store_be16(st + 0x34, 0x0001);
  store_be16(st + 0x36, 0x0003);
  store_be32(st + 0x38, 0x100);
  // Card time counts seconds from the start of 2000, and 946684800 is that moment in Unix time.
  // Taking the clock before the call gives a lower bound for the stamp; the upper bound allows
  // five seconds.
  const u32 before = static_cast<u32>(std::time(nullptr) - 946684800);
  ASSERT_EQ(call(kSetStatusAsync, {0, 0, kStat, kCallback}), 0);
  EXPECT_EQ(hle_callback_ring.count, 1u);
  u8 entry[64];
  ASSERT_EQ(card_store_get_entry(0, entry, nullptr), kCardReady);
  // The fields sit at other offsets in the entry than in the status record: banner 0x2E goes to
  // 0x07, icon address 0x30 to 0x2C, formats 0x34 to 0x30, and the word at 0x38 to 0x3C.
  EXPECT_EQ(entry[0x07], 2);
  EXPECT_EQ(load_be32(entry + 0x2C), 0x200u);
  EXPECT_EQ(load_be16(entry + 0x30), 0x0001);
  EXPECT_EQ(load_be16(entry + 0x32), 0x0003);
  EXPECT_EQ(load_be32(entry + 0x3C), 0x100u);
  EXPECT_GE(load_be32(entry + 0x28), before);
  EXPECT_LE(load_be32(entry + 0x28), before + 5);
  // The guest record is rebuilt: banner 2 at 0x200, icon 0 indexed after it.
  EXPECT_EQ(load_be32(st + 0x24), load_be32(entry + 0x28));
  EXPECT_EQ(load_be32(st + 0x3C), 0x200u);
  // With the icon address at 512, the direct banner ends at 6656, the icon at 7680 and the palette
  // at 8192.
  EXPECT_EQ(load_be32(st + 0x44), 0x200u + 6144);
  EXPECT_EQ(load_be32(st + 0x64), 0x200u + 6144 + 1024);
  EXPECT_EQ(load_be32(st + 0x68), 0x200u + 6144 + 1024 + 512);

  // It is on disk.
  card_store_set_directory(folder_.c_str());
  // Setting the directory made the store drop its loaded card, so this mount has to parse the file
  // again.
  ASSERT_EQ(card_store_mount(), kCardReady);
  u8 again[64];
  ASSERT_EQ(card_store_get_entry(0, again, nullptr), kCardReady);
  EXPECT_EQ(std::memcmp(again, entry, 64), 0);
}

// Formatting is the way out of a damaged card: it works although the mount failed, and leaves the
// card mounted.
TEST_F(CardLibraryTest, FormatMountsABrokenCard) {
  std::vector<u8> image = build_card_image({});
  // The byte lies behind the 16-byte header, in the part covered by the checksum, which is
  // deliberately not recomputed.
  image[100] ^= 1;
  write_card(image);
  EXPECT_EQ(call(kMount, {0}), kCardBroken);
  EXPECT_FALSE(card_library.mounted);
  EXPECT_EQ(call(kResult, {0}), kCardBroken);
  EXPECT_EQ(call(kFormat, {0}), 0);
  EXPECT_TRUE(card_library.mounted);
  EXPECT_EQ(card_bytes(), build_card_image({}));
}

}  // namespace
