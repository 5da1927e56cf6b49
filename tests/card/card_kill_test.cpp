// Crash safety of the card file: a child process saves again and again and
// is killed at a random moment; the card file must then always parse, and
// hold either the contents before some save or after it, never a mix.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "devices/card_store.h"
#include "tests/card/card_fixture.h"

namespace {

constexpr u32 kFileSize = 16384;

// Every save writes the stamp k into the first four data bytes and k's low
// byte into all the others, so a torn state is visible.
[[noreturn]] void save_forever(const std::string& folder) {
  card_store.lock_handle = -1;  // the parent holds no lock; never unlock a shared handle
  card_store_set_directory(folder.c_str());
  if (card_store_mount() != kCardReady) _exit(2);
  std::vector<u8> data(kFileSize);
  if (card_store_rw(0, data.data(), kFileSize, 0, false) != kCardReady) _exit(3);
  for (u32 k = load_be32(data.data()) + 1;; ++k) {
    store_be32(data.data(), k);
    std::memset(data.data() + 4, static_cast<int>(k & 0xFF), kFileSize - 4);
    if (card_store_rw(0, data.data(), kFileSize, 0, true) != kCardReady) _exit(4);
  }
}

using CardKillTest = CardFolderTest;

TEST_F(CardKillTest, KilledSavesLeaveOldOrNewContents) {
  write_card(build_card_image({{0, test_entry("GKQE", "8P", "stamp"), std::vector<u8>(kFileSize, 0)}}));
  card_store_shutdown();
  std::mt19937 rng(12345);
  u32 last = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) save_forever(folder_);
    usleep(1000 + rng() % 15000);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child stopped by itself, exit " << WEXITSTATUS(status);

    const std::vector<u8> file = card_bytes();
    CardFileRecord records[kCardFileCount];
    ASSERT_EQ(card_store_parse(file.data(), file.size(), records), kCardReady) << "round " << round;
    ASSERT_EQ(records[0].data.size(), kFileSize);
    const u32 stamp = load_be32(records[0].data.data());
    EXPECT_GE(stamp, last) << "round " << round;
    for (u32 i = 4; i < kFileSize; ++i)
      ASSERT_EQ(records[0].data[i], static_cast<u8>(stamp & 0xFF)) << "round " << round << " byte " << i;
    last = stamp;
  }
  EXPECT_GT(last, 0u);  // the children did save
  RecordProperty("saves", static_cast<int>(last));
  // The store of this process still mounts the card the children left.
  ASSERT_EQ(card_store_mount(), kCardReady);
}

}  // namespace
