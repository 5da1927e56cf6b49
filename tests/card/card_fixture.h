// Helpers of the card tests: an independent writer of card file images (so a
// shared mistake of the store's reader and writer cannot pass), the bitwise
// CRC-32, and a scratch card folder that resets the store around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/card_store.h"
#include "platform/platform_fs.h"
#include "shared/bytes.h"
#include "tests/shared/test_util.h"

// The CRC-32 of the card file computed bit by bit.
inline u32 bitwise_crc32(const u8* p, size_t n) {
  u32 c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Recomputes the CRC field of an image after an edit.
inline void fix_crc(std::vector<u8>* image) {
  store_be32(image->data() + 12, bitwise_crc32(image->data() + 16, image->size() - 16));
}

struct ImageFile {
  int slot;
  std::vector<u8> entry;  // 64 bytes
  std::vector<u8> data;
};

// A card file image written from the format's description.
inline std::vector<u8> build_card_image(const std::vector<ImageFile>& files) {
  std::vector<u8> out = {'K', 'Q', 'V', '2', 'C', 'A', 'R', 'D', 0, 0, 0, 1, 0, 0, 0, 0};
  for (int slot = 0; slot < 127; ++slot) {
    const ImageFile* f = nullptr;
    for (const ImageFile& x : files)
      if (x.slot == slot) f = &x;
    const u32 len = f ? static_cast<u32>(f->data.size()) : 0;
    out.push_back(static_cast<u8>(len >> 24));
    out.push_back(static_cast<u8>(len >> 16));
    out.push_back(static_cast<u8>(len >> 8));
    out.push_back(static_cast<u8>(len));
    if (f) {
      out.insert(out.end(), f->entry.begin(), f->entry.end());
      out.insert(out.end(), f->data.begin(), f->data.end());
    } else {
      out.insert(out.end(), 64, 0);
    }
  }
  fix_crc(&out);
  return out;
}

inline std::vector<u8> test_entry(const char* game, const char* company, const char* name) {
  std::vector<u8> e(64, 0);
  std::memcpy(e.data(), game, 4);
  std::memcpy(e.data() + 4, company, 2);
  std::memcpy(e.data() + 8, name, std::strlen(name));
  return e;
}

class CardFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    folder_ = dir_.file("saves");
    card_store_reset_for_test();
    platform_fs_reset_for_test();
    card_store_set_directory(folder_.c_str());
    CardOwnerIds owner;
    std::memcpy(owner.game, "GKQE", 4);
    std::memcpy(owner.company, "8P", 2);
    card_store_set_owner(owner);
  }
  void TearDown() override {
    card_store_reset_for_test();
    platform_fs_reset_for_test();
  }
  std::string card_path() const { return folder_ + "/MemoryCardA.card"; }
  std::string lock_path() const { return folder_ + "/MemoryCardA.lock"; }
  std::vector<u8> card_bytes() const {
    std::vector<u8> v;
    test_read_file(card_path(), &v);
    return v;
  }
  void write_card(const std::vector<u8>& image) {
    ASSERT_TRUE(ensure_folder());
    ASSERT_TRUE(test_write_file(card_path(), image.data(), image.size()));
  }
  bool ensure_folder() const { return platform_fs_make_directory(folder_.c_str()); }

  ScratchDir dir_;
  std::string folder_;
};
