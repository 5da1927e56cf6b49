/*
 * Loads, checks and builds the image of a memory card file: a header with magic, version and
 * checksum, then kCardFileCount records, each a length, an entry and its data. card_file_load
 * reads the file into memory and hands it to card_store_parse, which card_store_serialize mirrors,
 * so a layout change must be made in both. Failures of the system are reported through sys_errno,
 * and failures of the content through a defect.
 */
#include "shared/card_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shared/bytes.h"
#include "shared/file_utf8.h"

namespace {

constexpr char kCardMagic[8] = {'K', 'Q', 'V', '2', 'C', 'A', 'R', 'D'};

std::array<u32, 256> make_crc_table() {
  std::array<u32, 256> t{};
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    // The reflected CRC-32 step, low bit first. Entry 128 shifts down to 1 in seven rounds, and
    // the eighth turns it into 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

const std::array<u32, 256> kCrcTable = make_crc_table();

CardResult broken(CardFileDefect why, CardFileDefect* defect) {
  if (defect) *defect = why;
  return kCardBroken;
}

// Reads the whole card file, its size checked first.
CardResult read_card_file(const char* path, std::vector<u8>* out, CardFileProblem* problem) {
  errno = 0;
  FILE* f = fopen_utf8(path, "rb");
  if (!f) {
    // errno was cleared before the open, so zero here means the failure set none; EINVAL then
    // keeps the problem from looking like no error.
    problem->sys_errno = errno != 0 ? errno : EINVAL;
    return kCardIoError;
  }
  CardResult result = kCardReady;
  if (fseeko(f, 0, SEEK_END) != 0) {
    problem->sys_errno = errno;
    result = kCardIoError;
  } else {
    const off_t end = ftello(f);
    if (end < 0 || fseeko(f, 0, SEEK_SET) != 0) {
      problem->sys_errno = errno;
      result = kCardIoError;
    } else if (static_cast<u64>(end) < kCardEmptyFileSize || static_cast<u64>(end) > kCardMaxFileSize) {
      // Refused before the buffer is sized, so an oversized file costs no allocation.
      problem->defect = kCardDefectSize;
      result = kCardBroken;
    } else {
      out->resize(static_cast<size_t>(end));
      // One byte more than expected must not be there: a file that grew
      // while being read is not a consistent image.
      u8 extra;
      errno = 0;
      if (std::fread(out->data(), 1, out->size(), f) != out->size() || std::fread(&extra, 1, 1, f) != 0) {
        // Zero marks a file whose length changed during the read, as opposed to a failed read.
        problem->sys_errno = std::ferror(f) ? errno : 0;
        result = kCardIoError;
      }
    }
  }
  std::fclose(f);
  return result;
}

}  // namespace

const char* card_file_defect_text(CardFileDefect defect) {
  switch (defect) {
    case kCardDefectSize: return "wrong file size";
    case kCardDefectMagic: return "not a memory card file";
    case kCardDefectVersion: return "unknown card file version";
    case kCardDefectChecksum: return "checksum mismatch";
    case kCardDefectLayout: return "file records do not match the file size";
    default: return "";
  }
}

// The usual CRC-32 with initial and final inversion; empty input gives 0.
u32 card_crc32(const u8* data, size_t size) {
  u32 c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

CardResult card_store_parse(const u8* data, size_t size, CardFileRecord* records, CardFileDefect* defect) {
  if (defect) *defect = kCardDefectNone;
  // The size test comes first because the header reads below rely on it.
  if (!data || size < kCardEmptyFileSize || u64{size} > kCardMaxFileSize) return broken(kCardDefectSize, defect);
  if (std::memcmp(data, kCardMagic, 8) != 0) return broken(kCardDefectMagic, defect);
  if (load_be32(data + 8) != kCardFileVersion) return broken(kCardDefectVersion, defect);
  if (load_be32(data + 12) != card_crc32(data + kCardHeaderSize, size - kCardHeaderSize)) {
    return broken(kCardDefectChecksum, defect);
  }
  u64 pos = kCardHeaderSize;
  u64 total = 0;
  for (int i = 0; i < kCardFileCount; ++i) {
    // pos never passes size, so the unsigned subtraction cannot wrap; this test in turn makes the
    // one in the length check below valid.
    if (size - pos < kCardRecordHeadSize) return broken(kCardDefectLayout, defect);
    const u64 length = load_be32(data + pos);
    if (length % kCardBlockSize != 0) return broken(kCardDefectLayout, defect);
    if (total + length > kCardCapacity) return broken(kCardDefectLayout, defect);
    if (size - pos - kCardRecordHeadSize < length) return broken(kCardDefectLayout, defect);
    total += length;
    // Null records means check only. Otherwise records are filled as they pass, so a later layout
    // failure leaves the earlier ones already replaced.
    if (records) {
      std::memcpy(records[i].entry, data + pos + 4, kCardEntrySize);
      const u8* bytes = data + pos + kCardRecordHeadSize;
      records[i].data.assign(bytes, bytes + length);
    }
    pos += kCardRecordHeadSize + length;
  }
  // Bytes left over after the last record are a layout defect too.
  return pos == size ? kCardReady : broken(kCardDefectLayout, defect);
}

// Lengths are not checked here: the caller must keep each a multiple of kCardBlockSize and their
// sum within kCardCapacity, or card_store_parse will refuse the result.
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
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    if (!r.data.empty()) std::memcpy(p + pos + kCardRecordHeadSize, r.data.data(), r.data.size());
    pos += kCardRecordHeadSize + r.data.size();
  }
  // Computed last, since it covers every record written above.
  store_be32(p + 12, card_crc32(p + kCardHeaderSize, size - kCardHeaderSize));
}

CardResult card_file_load(const char* path, CardFileRecord* records, CardFileProblem* problem) {
  CardFileProblem scratch;
  if (!problem) problem = &scratch;
  *problem = CardFileProblem{};
  try {
    std::vector<u8> image;
    const CardResult read = read_card_file(path, &image, problem);
    if (read != kCardReady) return read;
    return card_store_parse(image.data(), image.size(), records, &problem->defect);
  } catch (...) {
    // Buffers growing during the read or the parse can throw; the caller gets an I/O error instead
    // of an exception.
    problem->sys_errno = ENOMEM;
    return kCardIoError;
  }
}
