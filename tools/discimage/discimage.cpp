/*
 * Turns a DOL and a list of named files into a plain disc image, and a plain image into a CISO.
 * The builder sorts the paths into a tree, then flattens the tree into file table entries and a
 * block of names, because the table's size must be known before a file can get an offset. The
 * output buffer is sized and filled only after the whole layout has passed the 4 GiB check. The
 * CISO step works on finished image bytes alone and needs nothing from the builder.
 */
#include "tools/discimage/discimage.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "shared/bytes.h"

namespace {

constexpr u64 kMaxImage = 0xFFFFFFFFu;  // offsets on the disc are 32-bit

struct Node {
  std::map<std::string, Node> children;
  int file = -1;  // index into the input files, or -1 for a folder
};

struct FstEntry {
  bool folder;
  u32 name_offset;
  u32 word1;  // file: disc offset; folder: parent entry
  u32 word2;  // file: length; folder: index one past its last entry
  // Input index, through which the disc offset and length are filled in once the layout is fixed;
  // -1 for a folder.
  int file;
};

void put_le32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// Works only for a power of two, since the mask clears the low bits: 0x10064 with 32 gives 0x10083
// & ~0x1F = 0x10080.
u64 align_up(u64 v, u64 a) { return (v + a - 1) & ~(a - 1); }

bool fail(std::string* error, const std::string& msg) {
  if (error) *error = msg;
  return false;
}

// Walks the path one name at a time and creates folders on the way. "/a", "a//b" and "a/" are
// refused because each yields an empty name.
bool insert(Node* root, const std::string& path, int index, std::string* error) {
  Node* node = root;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (name.empty()) return fail(error, "empty name in path \"" + path + "\"");
    if (node->file >= 0) return fail(error, "path \"" + path + "\" goes through a file");
    const bool last = slash == std::string::npos;
    // A new node starts as a folder (file is -1); only the last name of a path turns it into a
    // file.
    auto [it, fresh] = node->children.try_emplace(name);
    if (last) {
      // Also refuses a file whose name is already a folder, such as "a" after "a/b".
      if (!fresh) return fail(error, "duplicate path \"" + path + "\"");
      it->second.file = index;
      return true;
    }
    if (!fresh && it->second.file >= 0) return fail(error, "path \"" + path + "\" goes through a file");
    node = &it->second;
    start = slash + 1;
  }
}

// Flattens the tree depth first, so a folder's contents form one unbroken run right after it. With
// "a/x" and "b" the entries are root 0, a 1, x 2, b 3; folder a gets parent 0 and end 3, and the
// names start at 0, 2 and 4.
void emit(const Node& node, u32 parent, std::vector<FstEntry>* entries, std::string* names) {
  for (const auto& [name, child] : node.children) {
    // The index is kept instead of a reference because the recursive call grows the vector and may
    // move its elements.
    const u32 index = static_cast<u32>(entries->size());
    entries->push_back({child.file < 0, static_cast<u32>(names->size()), 0, 0, child.file});
    names->append(name);
    names->push_back('\0');
    if (child.file < 0) {
      (*entries)[index].word1 = parent;
      emit(child, index, entries, names);
      (*entries)[index].word2 = static_cast<u32>(entries->size());
    }
  }
}

}  // namespace

bool discimage_build_iso(const std::vector<u8>& dol, const std::vector<DiscImageFile>& files,
                         const DiscImageOptions& options, std::vector<u8>* out, DiscImageLayout* layout,
                         std::string* error) {
  if (!out) return fail(error, "no output");
  if (options.game_id.size() != 6) return fail(error, "the game id must have 6 characters");
  // The title starts at 0x20, so this limit keeps it below 0x400 and leaves at least one zero byte
  // after it.
  if (options.title.size() >= 0x3E0) return fail(error, "the title is too long");
  if (options.align == 0 || (options.align & (options.align - 1)) != 0) {
    return fail(error, "the alignment must be a power of two");
  }
  if (options.dol_offset < kDiscBi2End) return fail(error, "the DOL must lie after the boot blocks");

  Node root;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!insert(&root, files[i].path, static_cast<int>(i), error)) return false;
  }
  std::vector<FstEntry> entries;
  // The root has no name of its own; its end index, the total entry count, is set after the tree
  // is flattened.
  entries.push_back({true, 0, 0, 0, -1});
  std::string names;
  emit(root, 0, &entries, &names);
  entries[0].word2 = static_cast<u32>(entries.size());
  // Name offsets share a word with the folder flag in the top byte, so they have only 24 bits.
  if (names.size() > 0xFFFFFF) return fail(error, "the file names are too long");

  DiscImageLayout lay;
  lay.dol_offset = options.dol_offset;
  u64 at = u64{options.dol_offset} + dol.size();
  at = align_up(at, options.align);
  const u64 fst_offset = at;
  // Each entry takes 12 bytes and the names follow directly: one file "a" gives 2 * 12 + 2 = 26
  // bytes.
  const u64 fst_size = u64{entries.size()} * 12 + names.size();
  at += fst_size;
  std::vector<u64> offsets(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    at = align_up(at, options.align);
    offsets[i] = at;
    at += files[i].data.size();
    // Offsets not reached stay zero, but the check after the loop then refuses the image, so they
    // are never used.
    if (at > kMaxImage) break;
  }
  const u64 total = at > options.min_size ? at : options.min_size;
  if (at > kMaxImage || total > kMaxImage) return fail(error, "the image would exceed 4 GiB");
  lay.fst_offset = static_cast<u32>(fst_offset);
  lay.fst_size = static_cast<u32>(fst_size);
  for (u64 o : offsets) lay.file_offsets.push_back(static_cast<u32>(o));

  std::vector<u8>& img = *out;
  // Every refusal comes before this point, so a refused build leaves *out as it was. The zero fill
  // supplies the padding and the unused header bytes.
  img.assign(total, 0);
  std::memcpy(img.data(), options.game_id.data(), 6);
  store_be32(img.data() + 0x1C, kDiscMagic);
  std::memcpy(img.data() + 0x20, options.title.data(), options.title.size());
  store_be32(img.data() + 0x420, lay.dol_offset);
  store_be32(img.data() + 0x424, lay.fst_offset);
  store_be32(img.data() + 0x428, lay.fst_size);
  store_be32(img.data() + 0x42C, lay.fst_size);
  if (!dol.empty()) std::memcpy(img.data() + lay.dol_offset, dol.data(), dol.size());

  u8* fst = img.data() + lay.fst_offset;
  for (size_t i = 0; i < entries.size(); ++i) {
    // File entries still hold zeros in both words here, because their offsets depended on the
    // table's own size.
    FstEntry e = entries[i];
    if (!e.folder) {
      e.word1 = lay.file_offsets[e.file];
      e.word2 = static_cast<u32>(files[e.file].data.size());
    }
    store_be32(fst + 12 * i, (e.folder ? 0x01000000u : 0u) | e.name_offset);
    store_be32(fst + 12 * i + 4, e.word1);
    store_be32(fst + 12 * i + 8, e.word2);
  }
  std::memcpy(fst + 12 * entries.size(), names.data(), names.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i].data.empty()) std::memcpy(img.data() + offsets[i], files[i].data.data(), files[i].data.size());
  }
  if (layout) *layout = lay;
  return true;
}

bool discimage_iso_to_ciso(const std::vector<u8>& iso, u32 block_size, std::vector<u8>* out,
                           std::string* error) {
  if (!out) return fail(error, "no output");
  if (block_size < 512 || block_size > 0x4000000 || (block_size & (block_size - 1)) != 0) {
    return fail(error, "the CISO block size must be a power of two from 512 to 64 MiB");
  }
  // The header is 32768 bytes, of which the magic and block size take 8, leaving one map byte for
  // each of 32760 blocks.
  constexpr u64 kMapEntries = 32760;
  const u64 blocks = (u64{iso.size()} + block_size - 1) / block_size;
  if (blocks > kMapEntries) return fail(error, "the image does not fit into 32,760 CISO blocks");

  std::vector<u8> ciso(32768, 0);
  std::memcpy(ciso.data(), "CISO", 4);
  put_le32(ciso.data() + 4, block_size);
  for (u64 b = 0; b < blocks; ++b) {
    const u64 start = b * block_size;
    // Only the last block can be short: 1300 bytes at block size 512 make 3 blocks, the last with
    // 276 bytes.
    const u64 len = iso.size() - start < block_size ? iso.size() - start : block_size;
    bool zero = true;
    for (u64 i = 0; i < len && zero; ++i) zero = iso[start + i] == 0;
    // A skipped block keeps map byte 0 and takes no space, so stored blocks lie back to back and a
    // block's position follows from the number of present blocks before it.
    if (zero) continue;
    ciso[8 + b] = 1;
    const size_t at = ciso.size();
    // Must precede the copy, since growing the vector can move its storage; the zeros also pad a
    // short last block.
    ciso.resize(at + block_size, 0);
    std::memcpy(ciso.data() + at, iso.data() + start, len);
  }
  *out = std::move(ciso);
  return true;
}

bool discimage_write_file(const std::string& path, const std::vector<u8>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool wrote = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // The file is closed even after a failed write, and the close result counts because buffered
  // bytes may only reach the disk then.
  return std::fclose(f) == 0 && wrote;
}
