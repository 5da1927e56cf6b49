// The memory card store on real files in a scratch folder: the file format,
// refusal of damaged cards without touching them, the directory rules, failed
// saves rolled back, session-only mode, the lock between processes, and the
// lines that tell the user why the card is not kept.
#include "devices/card_store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "tests/card/card_fixture.h"

namespace {

// In a child process: forget the parent's lock handle without unlocking it
// (the handle shares the parent's open file, an unlock would drop its lock),
// then mount the same folder. Exit code: 0 mounted, 1 busy, 2 anything else.
int mount_in_child(const std::string& folder) {
  const pid_t pid = fork();
  if (pid == 0) {
    card_store.lock_handle = -1;
    card_store_set_directory(folder.c_str());
    const CardResult r = card_store_mount();
    _exit(r == kCardReady ? 0 : r == kCardBusy ? 1 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CardCrc, MatchesTheBitwiseForm) {
  const u8 check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(card_crc32(check, sizeof check), 0xCBF43926u);
  std::vector<u8> bytes(5000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(i * 7 + (i >> 5));
  for (size_t n : {0, 1, 3, 255, 4999}) EXPECT_EQ(card_crc32(bytes.data(), n), bitwise_crc32(bytes.data(), n)) << n;
}

using CardStoreTest = CardFolderTest;

TEST_F(CardStoreTest, FirstMountCreatesAnEmptyCard) {
  ASSERT_EQ(card_store_mount(), kCardReady);
  const std::vector<u8> file = card_bytes();
  ASSERT_EQ(file.size(), 8652u);
  EXPECT_EQ(std::memcmp(file.data(), "KQV2CARD", 8), 0);
  EXPECT_EQ(load_be32(file.data() + 8), 1u);
  EXPECT_EQ(load_be32(file.data() + 12), bitwise_crc32(file.data() + 16, file.size() - 16));
  EXPECT_EQ(file, build_card_image({}));
  EXPECT_TRUE(test_exists(lock_path()));
  u32 bytes = 0, entries = 0;
  EXPECT_EQ(card_store_free_space(&bytes, &entries), kCardReady);
  EXPECT_EQ(bytes, 0xFF6000u);
  EXPECT_EQ(entries, 127u);
  EXPECT_EQ(card_store_mount(), kCardReady);  // loaded: at once
}

TEST_F(CardStoreTest, RoundTripThroughTheFile) {
  ASSERT_EQ(card_store_mount(), kCardReady);
  const s32 a = card_store_create("first", 16384);
  const s32 b = card_store_create("second", 8192);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  std::vector<u8> pattern(8192);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<u8>(i * 13);
  ASSERT_EQ(card_store_rw(a, pattern.data(), 8192, 8192, true), kCardReady);
  ASSERT_EQ(card_store_delete(b), kCardReady);
  ASSERT_EQ(card_store_create("third", 8192), 1);  // the freed slot is reused

  // What is on disk is what the format says.
  std::vector<u8> entry_a(64);
  ASSERT_EQ(card_store_get_entry(a, entry_a.data(), nullptr), kCardReady);
  const std::vector<u8> expect_a_entry = [] {
    std::vector<u8> e = test_entry("GKQE", "8P", "first");
    e[0x33] = 1;
    e[0x34] = 4;
    e[0x37] = 5;
    e[0x39] = 2;
    std::memset(e.data() + 0x2C, 0xFF, 4);
    std::memset(e.data() + 0x3C, 0xFF, 4);
    return e;
  }();
  EXPECT_EQ(entry_a, expect_a_entry);
  std::vector<u8> data_a(16384, 0);
  std::copy(pattern.begin(), pattern.end(), data_a.begin() + 8192);
  std::vector<u8> entry_c = expect_a_entry;
  std::memset(entry_c.data() + 8, 0, 32);
  std::memcpy(entry_c.data() + 8, "third", 5);
  entry_c[0x39] = 1;
  EXPECT_EQ(card_bytes(), build_card_image({{0, expect_a_entry, data_a}, {1, entry_c, std::vector<u8>(8192, 0)}}));

  // A fresh store reads it back.
  card_store_set_directory(folder_.c_str());
  ASSERT_EQ(card_store_mount(), kCardReady);
  EXPECT_EQ(card_store_find("first"), 0);
  EXPECT_EQ(card_store_find("third"), 1);
  EXPECT_EQ(card_store_find("second"), kCardNoFile);
  u32 length = 0;
  ASSERT_EQ(card_store_get_entry(0, nullptr, &length), kCardReady);
  EXPECT_EQ(length, 16384u);
  std::vector<u8> back(16384);
  ASSERT_EQ(card_store_rw(0, back.data(), 16384, 0, false), kCardReady);
  EXPECT_EQ(back, data_a);
  u32 bytes = 0, entries = 0;
  card_store_free_space(&bytes, &entries);
  EXPECT_EQ(bytes, 0xFF6000u - 24576);
  EXPECT_EQ(entries, 125u);
}

TEST_F(CardStoreTest, DamagedCardsGiveBrokenAndStayOnDisk) {
  const std::vector<u8> good =
      build_card_image({{3, test_entry("GKQE", "8P", "save"), std::vector<u8>(16384, 0x5A)}});
  struct Case {
    const char* what;
    std::function<void(std::vector<u8>*)> edit;
  } cases[] = {
      {"flipped data byte", [](std::vector<u8>* v) { (*v)[v->size() - 100] ^= 1; }},
      {"flipped length byte", [](std::vector<u8>* v) { (*v)[16 + 3 * 68 + 2] ^= 0x40; }},
      {"flipped CRC", [](std::vector<u8>* v) { (*v)[13] ^= 0x10; }},
      {"magic", [](std::vector<u8>* v) { (*v)[0] = 'X'; }},
      {"version 2", [](std::vector<u8>* v) { (*v)[11] = 2; }},
      {"one byte appended", [](std::vector<u8>* v) { v->push_back(0); }},
      {"one byte appended, CRC fixed", [](std::vector<u8>* v) { v->push_back(0); fix_crc(v); }},
      {"shorter than an empty card", [](std::vector<u8>* v) { v->resize(8651); fix_crc(v); }},
      {"empty file", [](std::vector<u8>* v) { v->clear(); }},
      {"record data missing, CRC fixed", [](std::vector<u8>* v) { v->resize(v->size() - 8192); fix_crc(v); }},
      {"length past the end, CRC fixed",
       [](std::vector<u8>* v) { store_be32(v->data() + 16 + 126 * 68 + 16384, 8192); fix_crc(v); }},
      {"length not a multiple of 8192, CRC fixed",
       [](std::vector<u8>* v) {
         // Slot 3 claims 8192 + 4096 bytes; the rest of its data is read as slot 4's head.
         store_be32(v->data() + 16 + 3 * 68, 12288);
         fix_crc(v);
       }},
      {"odd length, CRC fixed", [](std::vector<u8>* v) { store_be32(v->data() + 16 + 3 * 68, 100); fix_crc(v); }},
  };
  for (const Case& c : cases) {
    std::vector<u8> image = good;
    c.edit(&image);
    card_store_set_directory(folder_.c_str());
    write_card(image);
    EXPECT_EQ(card_store_mount(), kCardBroken) << c.what;
    EXPECT_EQ(card_bytes(), image) << c.what;
    // Unloaded but still locked: nothing works, nobody else gets the card.
    EXPECT_EQ(card_store_find("save"), kCardNoCard) << c.what;
    EXPECT_EQ(card_store_create("x", 8192), kCardNoCard) << c.what;
    EXPECT_EQ(mount_in_child(folder_), 1) << c.what;
    EXPECT_EQ(card_bytes(), image) << c.what;
  }
  // The undamaged image mounts.
  card_store_set_directory(folder_.c_str());
  write_card(good);
  ASSERT_EQ(card_store_mount(), kCardReady);
  EXPECT_EQ(card_store_find("save"), 3);
}

TEST_F(CardStoreTest, DataOverCapacityIsBroken) {
  // 2,044 blocks in two files: one block more than the card holds.
  std::vector<u8> image = build_card_image({{0, test_entry("GKQE", "8P", "a"), std::vector<u8>(2000 * 8192, 1)},
                                            {1, test_entry("GKQE", "8P", "b"), std::vector<u8>(44 * 8192, 2)}});
  write_card(image);
  EXPECT_EQ(card_store_mount(), kCardBroken);
  EXPECT_EQ(card_bytes(), image);
  // Exactly full is fine.
  image = build_card_image({{0, test_entry("GKQE", "8P", "a"), std::vector<u8>(2000 * 8192, 1)},
                            {1, test_entry("GKQE", "8P", "b"), std::vector<u8>(43 * 8192, 2)}});
  card_store_set_directory(folder_.c_str());
  write_card(image);
  ASSERT_EQ(card_store_mount(), kCardReady);
  u32 bytes = 1, entries = 0;
  card_store_free_space(&bytes, &entries);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(card_store_create("c", 8192), kCardInsufficientSpace);
}

TEST_F(CardStoreTest, FormatReplacesABrokenCard) {
  std::vector<u8> image = build_card_image({});
  image[11] = 2;
  write_card(image);
  ASSERT_EQ(card_store_mount(), kCardBroken);
  ASSERT_EQ(card_store_format(), kCardReady);
  EXPECT_EQ(card_bytes(), build_card_image({}));
  EXPECT_EQ(card_store_create("new", 8192), 0);

  // Formatting without a mount first takes the lock and reads the card.
  card_store_set_directory(folder_.c_str());
  write_card(image);
  ASSERT_EQ(card_store_format(), kCardReady);
  EXPECT_EQ(card_bytes(), build_card_image({}));
}

TEST_F(CardStoreTest, UnreadableCardIsNeverOverwritten) {
  // Something that is not a regular file at the card's name cannot be read;
  // neither mount nor format may replace it.
  ASSERT_TRUE(ensure_folder());
  ASSERT_EQ(mkfifo(card_path().c_str(), 0600), 0);
  EXPECT_EQ(card_store_mount(), kCardIoError);
  EXPECT_EQ(card_store_format(), kCardIoError);
  struct stat st;
  ASSERT_EQ(lstat(card_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(CardStoreTest, CreateRefusals) {
  ASSERT_EQ(card_store_create("early", 8192), kCardNoCard);
  ASSERT_EQ(card_store_mount(), kCardReady);
  const std::string n32(32, 'n');
  const std::string n33(33, 'n');
  EXPECT_EQ(card_store_create("", 8192), kCardFatal);
  EXPECT_EQ(card_store_create(n33.c_str(), 8192), kCardFatal);
  EXPECT_EQ(card_store_create("x", 0), kCardFatal);
  EXPECT_EQ(card_store_create("x", 4096), kCardFatal);
  EXPECT_EQ(card_store_create(n32.c_str(), 8192), 0);
  EXPECT_EQ(card_store_find(n32.c_str()), 0);
  EXPECT_EQ(card_store_create(n32.c_str(), 8192), kCardExists);
  // Another owner may use the same name.
  CardOwnerIds other;
  std::memcpy(other.game, "GXXE", 4);
  std::memcpy(other.company, "01", 2);
  card_store_set_owner(other);
  EXPECT_EQ(card_store_find(n32.c_str()), kCardNoFile);
  EXPECT_EQ(card_store_create(n32.c_str(), 8192), 1);
  EXPECT_EQ(card_store_create("big", 0xFFFFE000u), kCardInsufficientSpace);
}

TEST_F(CardStoreTest, FullCardAndFullDirectory) {
  ASSERT_EQ(card_store_mount(), kCardReady);
  ASSERT_EQ(card_store_create("huge", 2042 * 8192), 0);
  EXPECT_EQ(card_store_create("one", 8192), 1);
  EXPECT_EQ(card_store_create("two", 8192), kCardInsufficientSpace);
  ASSERT_EQ(card_store_format(), kCardReady);
  for (int i = 0; i < 127; ++i) ASSERT_EQ(card_store_create(("f" + std::to_string(i)).c_str(), 8192), i);
  EXPECT_EQ(card_store_create("last", 8192), kCardNoEntry);
  u32 bytes = 0, entries = 1;
  card_store_free_space(&bytes, &entries);
  EXPECT_EQ(entries, 0u);
  EXPECT_EQ(bytes, 0xFF6000u - 127 * 8192);
}

TEST_F(CardStoreTest, EntryAndTransferChecks) {
  ASSERT_EQ(card_store_mount(), kCardReady);
  ASSERT_EQ(card_store_create("f", 16384), 0);
  u8 buf[16384] = {};
  EXPECT_EQ(card_store_get_entry(127, nullptr, nullptr), kCardFatal);
  EXPECT_EQ(card_store_get_entry(0xFFFFFFFFu, nullptr, nullptr), kCardFatal);
  EXPECT_EQ(card_store_get_entry(1, nullptr, nullptr), kCardNoFile);
  EXPECT_EQ(card_store_delete(1), kCardNoFile);
  EXPECT_EQ(card_store_delete(200), kCardFatal);
  EXPECT_EQ(card_store_rw(0, buf, 8192, 16384, false), kCardFatal);
  EXPECT_EQ(card_store_rw(0, buf, 0, 16384, false), kCardReady);
  EXPECT_EQ(card_store_rw(0, buf, 0, 16385, false), kCardFatal);
  EXPECT_EQ(card_store_rw(0, buf, 16385, 0, false), kCardFatal);
  EXPECT_EQ(card_store_rw(0, buf, 512, 0xFFFFFE00u, false), kCardFatal);
  EXPECT_EQ(card_store_rw(0, nullptr, 512, 0, false), kCardFatal);
  EXPECT_EQ(card_store_rw(0, nullptr, 0, 0, false), kCardReady);
  EXPECT_EQ(card_store_rw(0, buf, 16384, 0, true), kCardReady);
  card_store_shutdown();
  EXPECT_EQ(card_store_rw(0, buf, 512, 0, false), kCardNoCard);
  EXPECT_EQ(card_store_get_entry(0, nullptr, nullptr), kCardNoCard);
  u32 b, e;
  EXPECT_EQ(card_store_free_space(&b, &e), kCardNoCard);
}

TEST_F(CardStoreTest, FailedSavesKeepTheFileAndRollBack) {
  ASSERT_EQ(card_store_mount(), kCardReady);
  ASSERT_EQ(card_store_create("keep", 8192), 0);
  std::vector<u8> ones(8192, 1);
  ASSERT_EQ(card_store_rw(0, ones.data(), 8192, 0, true), kCardReady);
  const std::vector<u8> before = card_bytes();

  for (PlatformFsFault fault : {kFaultRename, kFaultWrite, kFaultFlush, kFaultOpen}) {
    SCOPED_TRACE(fault);
    platform_fs_inject_fault_for_test(fault, 1);
    EXPECT_EQ(card_store_create("lost", 8192), kCardIoError);
    EXPECT_EQ(card_store_find("lost"), kCardNoFile);

    platform_fs_inject_fault_for_test(fault, 1);
    std::vector<u8> twos(8192, 2);
    EXPECT_EQ(card_store_rw(0, twos.data(), 8192, 0, true), kCardIoError);
    std::vector<u8> back(8192);
    ASSERT_EQ(card_store_rw(0, back.data(), 8192, 0, false), kCardReady);
    EXPECT_EQ(back, ones);

    platform_fs_inject_fault_for_test(fault, 1);
    u8 entry[64], old[64];
    ASSERT_EQ(card_store_get_entry(0, old, nullptr), kCardReady);
    std::memcpy(entry, old, 64);
    entry[0x28] = 0x77;
    EXPECT_EQ(card_store_set_entry(0, entry), kCardIoError);
    ASSERT_EQ(card_store_get_entry(0, entry, nullptr), kCardReady);
    EXPECT_EQ(std::memcmp(entry, old, 64), 0);

    platform_fs_inject_fault_for_test(fault, 1);
    EXPECT_EQ(card_store_delete(0), kCardIoError);
    EXPECT_EQ(card_store_find("keep"), 0);

    platform_fs_inject_fault_for_test(fault, 1);
    EXPECT_EQ(card_store_format(), kCardIoError);
    EXPECT_EQ(card_store_find("keep"), 0);

    EXPECT_EQ(card_bytes(), before);
    EXPECT_FALSE(test_exists(card_path() + ".tmp"));
  }
  // The first mount's empty card cannot be written either.
  card_store_set_directory(dir_.file("other").c_str());
  platform_fs_inject_fault_for_test(kFaultRename, 1);
  EXPECT_EQ(card_store_mount(), kCardIoError);
  EXPECT_FALSE(test_exists(dir_.file("other/MemoryCardA.card")));
  EXPECT_EQ(card_store_mount(), kCardReady);
}

TEST_F(CardStoreTest, SessionOnlyNeverWrites) {
  card_store_set_session_only(true);
  ASSERT_EQ(card_store_mount(), kCardReady);
  EXPECT_FALSE(test_exists(card_path()));
  ASSERT_EQ(card_store_create("temp", 8192), 0);
  EXPECT_FALSE(test_exists(card_path()));

  // With an existing card: it is read, changes stay in memory.
  const std::vector<u8> image = build_card_image({{5, test_entry("GKQE", "8P", "disk"), std::vector<u8>(8192, 9)}});
  card_store_set_directory(folder_.c_str());  // also clears session-only
  write_card(image);
  card_store_set_session_only(true);
  ASSERT_EQ(card_store_mount(), kCardReady);
  card_store_set_session_only(false);  // too late: the card is loaded
  EXPECT_TRUE(card_store.session_only);
  EXPECT_EQ(card_store_find("disk"), 5);
  std::vector<u8> data(8192, 3);
  EXPECT_EQ(card_store_rw(5, data.data(), 8192, 0, true), kCardReady);
  EXPECT_EQ(card_store_create("more", 8192), 0);
  EXPECT_EQ(card_store_delete(5), kCardReady);
  EXPECT_EQ(card_store_format(), kCardReady);
  EXPECT_EQ(card_bytes(), image);
  EXPECT_FALSE(test_exists(card_path() + ".tmp"));
}

TEST_F(CardStoreTest, SecondProcessIsRefusedWhileTheLockIsHeld) {
  ASSERT_EQ(card_store_mount(), kCardReady);
  EXPECT_EQ(mount_in_child(folder_), 1);
  card_store_shutdown();
  EXPECT_EQ(mount_in_child(folder_), 0);
  // A new folder releases the old folder's lock too.
  ASSERT_EQ(card_store_mount(), kCardReady);
  card_store_set_directory(dir_.file("elsewhere").c_str());
  EXPECT_EQ(mount_in_child(folder_), 0);
}

TEST_F(CardStoreTest, LinkAtTheLockNameIsRefused) {
  ASSERT_TRUE(ensure_folder());
  ASSERT_EQ(symlink(dir_.file("target").c_str(), lock_path().c_str()), 0);
  EXPECT_EQ(card_store_mount(), kCardBusy);
  EXPECT_FALSE(test_exists(dir_.file("target")));
  EXPECT_FALSE(test_exists(card_path()));
}

TEST_F(CardStoreTest, NoFolderMeansNoCard) {
  card_store_set_directory("");
  EXPECT_EQ(card_store_mount(), kCardIoError);
  // A regular file where the folder should be.
  ASSERT_TRUE(test_write_file(dir_.file("plain"), "x"));
  card_store_set_directory(dir_.file("plain").c_str());
  EXPECT_EQ(card_store_mount(), kCardIoError);
}

// The store's lines on standard error. Every failure is made in a way that
// holds for root too (CI runs as root, where permission bits stop nothing):
// a regular file where the saves folder belongs, a folder at the name of the
// atomic writer's temporary file, a damaged card, a lock taken by another
// process.
class CardStoreLines : public CardFolderTest {
 protected:
  // Runs f with standard error captured (a forked child's included).
  static std::string stderr_of(const std::function<void()>& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(CardStoreLines, SavesFolderThatCannotBeMade) {
  ASSERT_TRUE(test_write_file(folder_, "not a folder"));
  const std::string out = stderr_of([] {
    EXPECT_EQ(card_store_mount(), kCardIoError);
    EXPECT_EQ(card_store_mount(), kCardIoError);
  });
  EXPECT_EQ(count(out, "[Memory Card] Cannot create the folder " + folder_ + ": " + std::strerror(ENOTDIR)), 1)
      << out;
  EXPECT_NE(out.find("saves are not being kept"), std::string::npos) << out;
}

TEST_F(CardStoreLines, CardThatCannotBeWritten) {
  // The writer's temporary name is taken by a folder: every save fails with
  // EISDIR while the folder itself stays usable.
  ASSERT_TRUE(ensure_folder());
  ASSERT_TRUE(platform_fs_make_directory((card_path() + ".tmp").c_str()));
  std::string out = stderr_of([] {
    EXPECT_EQ(card_store_mount(), kCardIoError);  // the new empty card
    EXPECT_EQ(card_store_mount(), kCardIoError);
  });
  EXPECT_EQ(count(out, "[Memory Card] Cannot create " + card_path() + ": " + std::strerror(EISDIR) +
                           ". The memory card is unavailable and saves are not being kept this run."),
            1)
      << out;
  EXPECT_EQ(count(out, "\n"), 1) << out;
  EXPECT_FALSE(test_exists(card_path()));

  // An existing card mounts, its changes fail, the file stays as it was, and
  // the write failure is said once.
  const std::vector<u8> image = build_card_image({{3, test_entry("GKQE", "8P", "disk"), std::vector<u8>(8192, 7)}});
  write_card(image);
  out = stderr_of([] {
    ASSERT_EQ(card_store_mount(), kCardReady);
    std::vector<u8> data(8192, 1);
    EXPECT_EQ(card_store_rw(3, data.data(), 8192, 0, true), kCardIoError);
    EXPECT_EQ(card_store_create("new", 8192), kCardIoError);
  });
  EXPECT_EQ(count(out, "[Memory Card] Cannot write " + card_path() + ": " + std::strerror(EISDIR) +
                           ". The change was not saved and the file keeps its previous content"),
            1)
      << out;
  EXPECT_EQ(count(out, "\n"), 1) << out;
  EXPECT_EQ(card_bytes(), image);

  // Another reason is another cause.
  ASSERT_EQ(rmdir((card_path() + ".tmp").c_str()), 0);
  platform_fs_inject_fault_for_test(kFaultWrite, 1);
  out = stderr_of([] { EXPECT_EQ(card_store_delete(3), kCardIoError); });
  EXPECT_EQ(count(out, std::string("Cannot write ") + card_path() + ": " + std::strerror(EIO)), 1) << out;
  EXPECT_EQ(card_bytes(), image);
}

// A card file made read-only (chmod 444) in a writable folder: every change
// fails as a failed write does and is rolled back, the file keeps its bytes,
// its inode and its mode, and the reason is said once. The store goes by the
// mode bits, so this holds when the test runs as root too, whom the bits
// would not stop. Made writable again, the card saves.
TEST_F(CardStoreLines, ReadOnlyCardIsLeftAsItIs) {
  const std::vector<u8> image = build_card_image({{3, test_entry("GKQE", "8P", "disk"), std::vector<u8>(8192, 7)}});
  write_card(image);
  ASSERT_EQ(chmod(card_path().c_str(), 0444), 0);
  struct stat before {};
  ASSERT_EQ(stat(card_path().c_str(), &before), 0);
  const std::string out = stderr_of([] {
    ASSERT_EQ(card_store_mount(), kCardReady);
    std::vector<u8> data(8192, 1);
    EXPECT_EQ(card_store_rw(3, data.data(), 8192, 0, true), kCardIoError);
    std::vector<u8> back(8192);
    ASSERT_EQ(card_store_rw(3, back.data(), 8192, 0, false), kCardReady);
    EXPECT_EQ(back, std::vector<u8>(8192, 7));
    EXPECT_EQ(card_store_create("new", 8192), kCardIoError);
    EXPECT_EQ(card_store_find("new"), kCardNoFile);
    EXPECT_EQ(card_store_delete(3), kCardIoError);
    EXPECT_EQ(card_store_format(), kCardIoError);
    EXPECT_EQ(card_store_find("disk"), 3);
  });
  EXPECT_EQ(count(out, "[Memory Card] Cannot write " + card_path() + ": " + std::strerror(EACCES) +
                           " (the file is read-only, mode 0444). The change was not saved and the file is left as "
                           "it is"),
            1)
      << out;
  EXPECT_EQ(count(out, "\n"), 1) << out;
  EXPECT_EQ(card_bytes(), image);
  struct stat after {};
  ASSERT_EQ(stat(card_path().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0444u);
  EXPECT_FALSE(test_exists(card_path() + ".tmp"));

  ASSERT_EQ(chmod(card_path().c_str(), 0644), 0);
  std::vector<u8> data(8192, 1);
  EXPECT_EQ(card_store_rw(3, data.data(), 8192, 0, true), kCardReady);
  EXPECT_NE(card_bytes(), image);
}

TEST_F(CardStoreLines, DamagedCard) {
  std::vector<u8> image = build_card_image({});
  image[100] ^= 1;
  write_card(image);
  const std::string out = stderr_of([] {
    EXPECT_EQ(card_store_mount(), kCardBroken);
    EXPECT_EQ(card_store_mount(), kCardBroken);
  });
  EXPECT_EQ(count(out, "[Memory Card] " + card_path() + " is damaged (checksum mismatch)."), 1) << out;
  EXPECT_EQ(count(out, "\n"), 1) << out;
  EXPECT_EQ(card_bytes(), image);
}

TEST_F(CardStoreLines, CardInUseByAnotherInstance) {
  ASSERT_EQ(card_store_mount(), kCardReady);
  const std::vector<u8> before = card_bytes();
  const std::string folder = folder_;
  const std::string out = stderr_of([&folder] { EXPECT_EQ(mount_in_child(folder), 1); });
  EXPECT_EQ(count(out, "[Memory Card] Cannot lock " + lock_path() + ": " + std::strerror(EWOULDBLOCK) +
                           " (another running copy of the game is using this card)."),
            1)
      << out;
  EXPECT_EQ(card_bytes(), before);
}

}  // namespace
