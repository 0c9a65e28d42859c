// The saved index's layout, its image for writing and its checked loading.
#include "engine/index_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/fold.h"
#include "engine/index_build.h"
#include "platform/parallel.h"
#include "ipc/protocol.h"
#include "platform/little_endian.h"

// Whoever adds a field to the index decides here whether the file stores it
// (a new section and a new format version) or loading rebuilds it.
static_assert(sizeof(void*) != 8 || sizeof(Index) == 608, "Index changed: update the saved index's sections");

namespace {

constexpr char kMagic[8] = {'K', 'E', 'S', 'T', 'R', 'I', 'X', '\n'};
constexpr size_t kHeaderBytes = 48;       // fixed part, before the section table
constexpr size_t kChecksummedFrom = 32;   // the header's bytes after the checksum
constexpr size_t kTableEntryBytes = 16;   // offset and length, 64 bits each
constexpr size_t kHashBlock = size_t{1} << 20;
const uint8_t kZeros[8] = {};  // padding to the next section

enum Section : uint32_t {
  kFoldSection,  // the fold identity, bytes
  kSourcesSection,
  kBasesSection,
  kFileListsSection,
  kNamesSection,  // first array section
  kFoldedSection,
  kNameAtSection,
  kParentSection,
  kSizeSection,
  kCreatedSection,
  kModifiedSection,
  kAccessedSection,
  kChangedSection,
  kAttributesSection,
  kFileListSection,
  kNameOrderSection,
  kSizeOrderSection,
  kDateModifiedOrderSection,
  kNameTiesSection,
  kSizeTiesSection,
  kDateModifiedTiesSection,
  kSectionCount
};

// Calls f(section, vector) for every array of the index, in section order.
template <typename I, typename F>
void for_each_array(I& index, F f) {
  f(kNamesSection, index.names);
  f(kFoldedSection, index.folded);
  f(kNameAtSection, index.name_at);
  f(kParentSection, index.parent);
  f(kSizeSection, index.size);
  f(kCreatedSection, index.date_created);
  f(kModifiedSection, index.date_modified);
  f(kAccessedSection, index.date_accessed);
  f(kChangedSection, index.date_changed);
  f(kAttributesSection, index.attributes);
  f(kFileListSection, index.file_list);
  f(kNameOrderSection, index.name_order);
  f(kSizeOrderSection, index.size_order);
  f(kDateModifiedOrderSection, index.date_modified_order);
  f(kNameTiesSection, index.name_order_ties);
  f(kSizeTiesSection, index.size_order_ties);
  f(kDateModifiedTiesSection, index.date_modified_order_ties);
}

// The number of elements an array section holds in an index of count entries
// whose names take name_units units.
uint64_t array_elements(uint32_t section, uint64_t count, uint64_t name_units) {
  switch (section) {
    case kNamesSection:
    case kFoldedSection: return name_units;
    case kNameAtSection: return count + 1;
    case kNameTiesSection:
    case kSizeTiesSection:
    case kDateModifiedTiesSection: return (count + 63) / 64;
    default: return count;
  }
}

uint64_t align8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

void put32(std::vector<uint8_t>* out, size_t at, uint32_t v) { put_le<uint32_t>(out->data() + at, v); }
void put64(std::vector<uint8_t>* out, size_t at, uint64_t v) { put_le<uint64_t>(out->data() + at, v); }
uint32_t get32(const uint8_t* p) { return get_le<uint32_t>(p); }
uint64_t get64(const uint8_t* p) { return get_le<uint64_t>(p); }

// --- the checksum: a 64-bit hash of 32-byte stripes in four lanes ---

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

uint64_t hash_round(uint64_t acc, uint64_t word) { return std::rotl(acc + word * kPrime2, 31) * kPrime1; }

uint64_t hash_bytes(const void* data, size_t n, uint64_t seed) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t lane[4] = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (int l = 0; l < 4; ++l) lane[l] = hash_round(lane[l], get64(p + i + 8 * l));
  uint64_t h = std::rotl(lane[0], 1) + std::rotl(lane[1], 7) + std::rotl(lane[2], 12) + std::rotl(lane[3], 18);
  h += n;
  for (; i + 8 <= n; i += 8) h = std::rotl(h ^ hash_round(0, get64(p + i)), 27) * kPrime1 + kPrime3;
  for (; i < n; ++i) h = std::rotl(h ^ (p[i] * kPrime3), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  return h ^ (h >> 32);
}

// One block of bytes to hash (and, when loading, to read first).
struct Block {
  uint8_t* data;  // where the bytes are (or go)
  uint64_t file_offset;
  size_t size;
};

// Cuts the bytes of a section into hash blocks.
void add_blocks(uint8_t* data, uint64_t file_offset, uint64_t size, std::vector<Block>* blocks) {
  for (uint64_t at = 0; at < size; at += kHashBlock)
    blocks->push_back({data + at, file_offset + at, static_cast<size_t>(std::min<uint64_t>(kHashBlock, size - at))});
}

// Blocks per thread: small files stay on one thread, as starting threads
// would cost more than the work.
size_t blocks_per_thread(const std::vector<Block>& blocks, uint64_t bytes) {
  return bytes < 8 * kHashBlock ? std::max<size_t>(1, blocks.size()) : 4;
}

// The checksum of the header bytes after the checksum field and of the
// blocks' hashes, in order.
uint64_t combine_checksum(const uint8_t* header, size_t header_size, const std::vector<uint64_t>& block_hashes) {
  uint64_t h = hash_bytes(header + kChecksummedFrom, header_size - kChecksummedFrom, 0);
  return hash_bytes(block_hashes.data(), block_hashes.size() * 8, h);
}

// --- string lists: a count, then per string its length in units and its units ---

template <typename Char>
void put_strings(const std::vector<std::basic_string<Char>>& strings, std::vector<uint8_t>* out) {
  auto put = [&](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out->insert(out->end(), b, b + n);
  };
  uint32_t n = static_cast<uint32_t>(strings.size());
  put(&n, 4);
  for (const auto& s : strings) {
    uint32_t units = static_cast<uint32_t>(s.size());
    put(&units, 4);
    put(s.data(), s.size() * sizeof(Char));
  }
}

template <typename Char>
bool get_strings(const std::vector<uint8_t>& bytes, std::vector<std::basic_string<Char>>* out) {
  size_t at = 0;
  auto take32 = [&](uint32_t* v) {
    if (bytes.size() - at < 4) return false;
    *v = get32(bytes.data() + at);
    at += 4;
    return true;
  };
  uint32_t n;
  if (!take32(&n)) return false;
  // Every string takes at least its length field: a count that cannot fit is damage.
  if (n > (bytes.size() - at) / 4) return false;
  out->clear();
  out->reserve(n);
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t units;
    if (!take32(&units) || units > (bytes.size() - at) / sizeof(Char)) return false;
    std::basic_string<Char> s(units, Char{});
    std::memcpy(s.data(), bytes.data() + at, units * sizeof(Char));
    at += units * sizeof(Char);
    out->push_back(std::move(s));
  }
  return at == bytes.size();
}

std::vector<std::u16string> base_paths(const Index& index) {
  std::vector<std::u16string> paths;
  for (const IndexBase& b : index.bases) paths.push_back(b.path);
  return paths;
}

// --- checks of the arrays once read ---

bool names_are_sound(const Index& x, std::string* error) {
  if (x.name_at[0] != 0 || x.name_at[x.count] != x.names.size()) {
    *error = "name offsets do not span the names";
    return false;
  }
  for (uint32_t i = 0; i < x.count; ++i) {
    uint32_t end = x.name_at[i + 1];
    if (end <= x.name_at[i] || end > x.names.size() || x.names[end - 1] != 0 || x.folded[end - 1] != 0) {
      *error = "a name offset out of range";
      return false;
    }
  }
  return true;
}

bool entries_are_sound(const Index& x, std::string* error) {
  const uint64_t bases = x.bases.size();
  for (uint32_t i = 0; i < x.count; ++i) {
    uint32_t p = x.parent[i];
    // A folder stands before everything inside it, so parents point back;
    // that also makes every walk up the parents end.
    bool sound = (p & kBaseParent) ? (p & ~kBaseParent) < bases : p < i;
    if (!sound) {
      *error = "a parent out of range";
      return false;
    }
    if (x.file_list[i] > x.file_lists.size()) {
      *error = "a file list number out of range";
      return false;
    }
  }
  return true;
}

bool is_permutation(const std::vector<uint32_t>& order, uint32_t count, std::string* error) {
  std::vector<bool> seen(count, false);
  for (uint32_t e : order) {
    if (e >= count || seen[e]) {
      *error = "an order that is no permutation of the entries";
      return false;
    }
    seen[e] = true;
  }
  return true;
}

}  // namespace

std::vector<std::string> index_file_sources(const std::vector<std::string>& folders,
                                            const std::vector<std::string>& file_lists,
                                            const std::vector<std::string>& excludes) {
  std::vector<std::string> sources;
  for (const std::string& f : folders) sources.push_back("folder " + f);
  for (const std::string& l : file_lists) sources.push_back("file list " + l);
  for (const std::string& e : excludes) sources.push_back("exclude " + e);
  std::sort(sources.begin(), sources.end());
  return sources;
}

void index_file_image(const Index& index, const std::vector<std::string>& sources, IndexFileImage* out) {
  index_make_orders(index);  // the file holds them whole
  // The text sections go into the header block, after the table.
  std::vector<uint8_t> texts[4];
  std::string fold = fold_identity();
  texts[kFoldSection].assign(fold.begin(), fold.end());
  put_strings(sources, &texts[kSourcesSection]);
  put_strings(base_paths(index), &texts[kBasesSection]);
  put_strings(index.file_lists, &texts[kFileListsSection]);

  std::vector<uint8_t>& header = out->header;
  uint64_t at = kHeaderBytes + kSectionCount * kTableEntryBytes;
  uint64_t offsets[kSectionCount], lengths[kSectionCount];
  for (uint32_t s = 0; s < kFoldSection + 4; ++s) {
    offsets[s] = at;
    lengths[s] = texts[s].size();
    at = align8(at + lengths[s]);
  }
  header.assign(at, 0);
  for (uint32_t s = 0; s < 4; ++s)
    if (lengths[s]) std::memcpy(header.data() + offsets[s], texts[s].data(), lengths[s]);

  out->pieces.assign(1, FilePiece{header.data(), header.size()});
  std::vector<Block> blocks;
  for (uint32_t s = 0; s < 4; ++s) add_blocks(header.data() + offsets[s], offsets[s], lengths[s], &blocks);
  for_each_array(index, [&](uint32_t s, const auto& v) {
    offsets[s] = at;
    lengths[s] = v.size() * sizeof(v[0]);
    uint8_t* data = reinterpret_cast<uint8_t*>(const_cast<void*>(static_cast<const void*>(v.data())));
    add_blocks(data, at, lengths[s], &blocks);
    if (lengths[s]) out->pieces.push_back({data, lengths[s]});
    uint64_t padded = align8(at + lengths[s]);
    if (padded > at + lengths[s]) out->pieces.push_back({kZeros, padded - at - lengths[s]});
    at = padded;
  });
  out->size = at;

  std::memcpy(header.data(), kMagic, 8);
  put32(&header, 8, kIndexFileVersion);
  put32(&header, 12, kSectionCount);
  put64(&header, 16, out->size);
  put32(&header, 32, index.count);
  put32(&header, 36, index.available_fields);
  put64(&header, 40, index.names.size());
  for (uint32_t s = 0; s < kSectionCount; ++s) {
    put64(&header, kHeaderBytes + s * kTableEntryBytes, offsets[s]);
    put64(&header, kHeaderBytes + s * kTableEntryBytes + 8, lengths[s]);
  }
  std::vector<uint64_t> hashes(blocks.size());
  parallel_for(blocks.size(), blocks_per_thread(blocks, out->size), [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) hashes[k] = hash_bytes(blocks[k].data, blocks[k].size, k);
  });
  // The header's texts are hashed as blocks; the fixed part and the table here.
  out->checksum = combine_checksum(header.data(), kHeaderBytes + kSectionCount * kTableEntryBytes, hashes);
  put64(&header, 24, out->checksum);
}

IndexFileResult index_file_load(const IndexFileReader& reader, bool verify_checksum, IndexFileLoaded* out,
                                std::string* error) {
  const uint64_t file_size = reader.size;
  auto damaged = [&](const char* why) {
    *error = why;
    return IndexFileResult::damaged;
  };
  constexpr size_t kTableEnd = kHeaderBytes + kSectionCount * kTableEntryBytes;
  uint8_t head[kTableEnd];
  if (file_size < kHeaderBytes) return damaged("shorter than its header");
  if (!reader.read_at(0, head, kHeaderBytes)) return damaged("cannot be read");
  if (std::memcmp(head, kMagic, 8) != 0) return damaged("not a saved index");
  uint32_t version = get32(head + 8);
  if (version != kIndexFileVersion) {
    *error = "format version " + std::to_string(version) + ", not " + std::to_string(kIndexFileVersion);
    return IndexFileResult::other_version;
  }
  if (get32(head + 12) != kSectionCount) return damaged("a section count that does not fit its version");
  if (get64(head + 16) != file_size) return damaged(get64(head + 16) > file_size ? "truncated" : "longer than it says");
  if (file_size < kTableEnd) return damaged("truncated");
  if (!reader.read_at(kHeaderBytes, head + kHeaderBytes, kTableEnd - kHeaderBytes)) return damaged("cannot be read");

  const uint64_t count = get32(head + 32);
  const uint64_t name_units = get64(head + 40);
  if (count >= kBaseParent) return damaged("an entry count out of range");
  uint64_t offsets[kSectionCount], lengths[kSectionCount];
  for (uint32_t s = 0; s < kSectionCount; ++s) {
    offsets[s] = get64(head + kHeaderBytes + s * kTableEntryBytes);
    lengths[s] = get64(head + kHeaderBytes + s * kTableEntryBytes + 8);
    if (offsets[s] % 8 != 0 || offsets[s] < kTableEnd || offsets[s] > file_size || lengths[s] > file_size - offsets[s])
      return damaged("a section outside the file");
  }
  // Sizes follow from the counts, which the file's size bounds: no array is
  // made larger than the file.
  auto index = std::make_shared<Index>();
  std::vector<uint8_t> texts[4];
  std::vector<Block> blocks;
  for (uint32_t s = 0; s < 4; ++s) {
    texts[s].resize(lengths[s]);
    add_blocks(texts[s].data(), offsets[s], lengths[s], &blocks);
  }
  bool sizes_fit = true;
  for_each_array(*index, [&](uint32_t s, auto& v) {
    uint64_t elements = array_elements(s, count, name_units);
    if (elements > file_size / sizeof(v[0]) || lengths[s] != elements * sizeof(v[0])) sizes_fit = false;
  });
  if (!sizes_fit) return damaged("a section whose size does not fit the entry count");
  // Making the arrays (zeroing fresh pages) costs as much as reading them:
  // one array per thread.
  std::vector<std::function<void()>> resizes;
  for_each_array(*index, [&](uint32_t s, auto& v) {
    resizes.push_back([&v, elements = array_elements(s, count, name_units)] { v.resize(elements); });
  });
  parallel_for(resizes.size(), file_size < 8 * kHashBlock ? resizes.size() : 1, [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) resizes[k]();
  });
  for_each_array(*index, [&](uint32_t s, auto& v) {
    add_blocks(reinterpret_cast<uint8_t*>(v.data()), offsets[s], lengths[s], &blocks);
  });

  // Read and hash block by block, on all cores.
  std::vector<uint64_t> hashes(blocks.size());
  std::vector<uint8_t> read_ok(blocks.size(), 0);
  parallel_for(blocks.size(), blocks_per_thread(blocks, file_size), [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) {
      read_ok[k] = reader.read_at(blocks[k].file_offset, blocks[k].data, blocks[k].size);
      if (read_ok[k] && verify_checksum) hashes[k] = hash_bytes(blocks[k].data, blocks[k].size, k);
    }
  });
  for (uint8_t ok : read_ok)
    if (!ok) return damaged("cannot be read");
  if (verify_checksum && combine_checksum(head, kTableEnd, hashes) != get64(head + 24))
    return damaged("a bad checksum");

  std::string fold(texts[kFoldSection].begin(), texts[kFoldSection].end());
  if (fold != fold_identity()) {
    *error = "made with another case folding (" + fold + ")";
    return IndexFileResult::other_version;
  }
  std::vector<std::u16string> bases;
  if (!get_strings(texts[kSourcesSection], &out->sources) || !get_strings(texts[kBasesSection], &bases) ||
      !get_strings(texts[kFileListsSection], &index->file_lists))
    return damaged("a damaged list of sources, bases or file lists");
  if (bases.empty()) return damaged("no bases");
  if (index->file_lists.size() >= 0xFFFF) return damaged("too many file lists");
  for (std::u16string& b : bases) {
    IndexBase base{std::move(b), {}};
    fold_text(base.path, &base.folded);
    index->bases.push_back(std::move(base));
  }
  index->count = static_cast<uint32_t>(count);
  index->available_fields = get32(head + 36);
  // The checks, and the run counts, side by side: each is one pass over
  // arrays of its own.
  const Index& x = *index;
  std::string errors[5];
  const std::function<bool()> checks[] = {
      [&] { return names_are_sound(x, &errors[0]); },
      [&] { return entries_are_sound(x, &errors[1]); },
      [&] { return is_permutation(x.name_order, x.count, &errors[2]); },
      [&] { return is_permutation(x.size_order, x.count, &errors[3]); },
      [&] { return is_permutation(x.date_modified_order, x.count, &errors[4]); },
      [&] {
        index->run_count = std::make_unique<std::atomic<uint32_t>[]>(count);
        index->date_run = std::make_unique<std::atomic<uint64_t>[]>(count);
        for (uint32_t i = 0; i < count; ++i) {
          index->run_count[i].store(0, std::memory_order_relaxed);
          index->date_run[i].store(kNoValue, std::memory_order_relaxed);
        }
        return true;
      },
  };
  constexpr size_t kChecks = sizeof checks / sizeof checks[0];
  bool passed[kChecks];
  parallel_for(kChecks, count < 65536 ? kChecks : 1, [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) passed[k] = checks[k]();
  });
  for (size_t k = 0; k < kChecks; ++k)
    if (!passed[k]) {
      *error = errors[k];
      return IndexFileResult::damaged;
    }
  index_prepare_folder_paths(index.get());  // not stored: made from the parents and names
  out->index = std::move(index);
  out->checksum = get64(head + 24);
  return IndexFileResult::loaded;
}
