// The gram filter: per gram of three folded units, the blocks of entries
// that hold it, as a list of gaps or a bitmap.
//
// Made in two passes over the names on all cores, each thread over its own
// run of blocks: the first measures each gram's part of its list in the
// run, the second writes the parts straight into place. So the lists are
// never held twice, and what the making needs besides them is a table of
// 2 MB per run.
#include "engine/name_grams.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "platform/parallel.h"

namespace {

constexpr uint32_t kGramMask = kNameGramCount - 1;

// A unit's class: 6 bits of its FoldedBytes byte. Letters, digits and the
// marks common in names have one each; the name's end is 0; the rest share
// a few. Folded names hold no capitals.
struct ClassTable {
  uint8_t of[256];
};
constexpr ClassTable make_classes() {
  ClassTable t{};
  for (int b = 0; b < 256; ++b) {
    if (b == 0) t.of[b] = 0;
    else if (b >= 'a' && b <= 'z') t.of[b] = static_cast<uint8_t>(1 + (b - 'a'));
    else if (b >= '0' && b <= '9') t.of[b] = static_cast<uint8_t>(27 + (b - '0'));
    else if (b < 0x80) t.of[b] = static_cast<uint8_t>(56 + (b & 1));
    else t.of[b] = static_cast<uint8_t>(58 + b % 6);
  }
  const char common[] = " .-_()[],'&+~#!=@%$";  // classes 37 to 55
  for (int k = 0; common[k]; ++k) t.of[static_cast<unsigned char>(common[k])] = static_cast<uint8_t>(37 + k);
  return t;
}
constexpr ClassTable kClasses = make_classes();

inline uint32_t gram_step(uint32_t code, uint8_t byte) { return ((code << 6) | kClasses.of[byte]) & kGramMask; }

inline uint32_t gap_size(uint32_t gap) {
  return 1 + (gap >= (1u << 7)) + (gap >= (1u << 14)) + (gap >= (1u << 21)) + (gap >= (1u << 28));
}

inline uint8_t* put_gap(uint8_t* p, uint32_t gap) {
  while (gap >= 0x80) {
    *p++ = static_cast<uint8_t>(gap | 0x80);
    gap >>= 7;
  }
  *p++ = static_cast<uint8_t>(gap);
  return p;
}

// The grams of one block, each once: a bit per gram marks those seen.
struct BlockGrams {
  std::vector<uint64_t> seen = std::vector<uint64_t>(kNameGramCount / 64);
  std::vector<uint32_t> codes;

  void read(const Index& index, const uint8_t* bytes, uint32_t block) {
    codes.clear();
    uint32_t e0 = block << kNameGramBlockShift;
    uint32_t e1 = std::min(index.count, e0 + kNameGramBlock);
    const size_t end = index.name_at[e1];
    // A gram ends at every unit that has two units of its own name before
    // it; the name's 0 ends one too, and starts the next name afresh.
    uint32_t code = 0, run = 0;
    for (size_t p = index.name_at[e0]; p < end; ++p) {
      const uint8_t b = bytes[p];
      code = gram_step(code, b);
      if (run >= 2) {
        uint64_t bit = uint64_t{1} << (code & 63);
        if (!(seen[code >> 6] & bit)) {
          seen[code >> 6] |= bit;
          codes.push_back(code);
        }
      }
      run = b == 0 ? 0 : run + 1;
    }
    for (uint32_t g : codes) seen[g >> 6] = 0;
  }
};

// What a run knows of one gram in its blocks: the first and the last that
// hold it, less the run's first block, and where its next gap goes in its
// list (while measuring: the size of the gaps after the first). 8 bytes, so
// that the table of a run stays small and each gram costs one cache line.
struct GramPart {
  uint16_t first, last;
  uint32_t at;
};
constexpr uint16_t kNoBlock = 0xFFFF;
// A run spans at most this many words of 64 blocks, so that its blocks are
// told apart in 16 bits, kNoBlock aside.
constexpr uint32_t kRunWords = 1023;

// One thread's run of blocks [b0, b1) and its table.
struct Run {
  uint32_t b0, b1;
  std::vector<GramPart> parts;
};

uint32_t block_count(const Index& index) { return (index.count + kNameGramBlock - 1) >> kNameGramBlockShift; }

// A gram's list is a bitmap of the blocks (a bit each, low bit first) when
// its gaps would take as much room or more; a list of gaps is always shorter.
size_t bitmap_size(uint32_t blocks) { return (size_t{blocks} + 63) / 64 * 8; }

size_t list_size(const NameGrams& grams, uint32_t g) { return grams.list_at[g + 1] - grams.list_at[g]; }

const uint8_t* list_data(const NameGrams& grams, uint32_t g) { return grams.lists.data() + grams.list_at[g]; }

// Reads a list's gaps as block numbers.
struct ListReader {
  const uint8_t* p;
  const uint8_t* end;
  uint32_t block = 0;
  bool next() {
    if (p == end) return false;
    uint32_t gap = 0;
    for (unsigned shift = 0;; shift += 7) {
      uint8_t b = *p++;
      gap |= static_cast<uint32_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    block += gap;
    return true;
  }
};

ListReader list_of(const NameGrams& grams, uint32_t g) {
  return {list_data(grams, g), list_data(grams, g) + list_size(grams, g)};
}

inline bool bit_at(const uint8_t* bitmap, uint32_t block) { return (bitmap[block >> 3] >> (block & 7)) & 1; }

// The blocks that hold every gram of the needle, ascending; or, where a
// long list would cost more to read than the few blocks it drops cost to
// scan, those that hold its rarer grams. False, with out unfinished, once
// it is clear that they are more than limit.
bool needle_blocks(const NameGrams& grams, uint32_t blocks, std::u16string_view needle, size_t limit,
                   std::vector<uint32_t>* out) {
  std::vector<uint32_t> codes;
  uint32_t code = 0;
  for (size_t k = 0; k < needle.size(); ++k) {
    code = gram_step(code, folded_unit_byte(needle[k]));
    if (k >= 2) codes.push_back(code);
  }
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  std::sort(codes.begin(), codes.end(),
            [&](uint32_t a, uint32_t b) { return list_size(grams, a) < list_size(grams, b); });
  const size_t bitmap = bitmap_size(blocks);
  size_t dense = 0;  // codes[dense..] are bitmaps
  while (dense < codes.size() && list_size(grams, codes[dense]) < bitmap) ++dense;
  out->clear();
  if (dense == 0) {
    // Bitmaps only: a word of blocks at a time.
    for (size_t w = 0; w < bitmap / 8; ++w) {
      uint64_t bits = ~uint64_t{0};
      for (uint32_t g : codes) {
        uint64_t word;
        std::memcpy(&word, list_data(grams, g) + w * 8, 8);
        bits &= word;
      }
      for (; bits; bits &= bits - 1) out->push_back(static_cast<uint32_t>(w * 64 + __builtin_ctzll(bits)));
      if (out->size() > limit) return false;
    }
    return true;
  }
  for (ListReader r = list_of(grams, codes[0]); r.next();) out->push_back(r.block);
  for (size_t k = 1; k < dense && !out->empty(); ++k) {
    // The lists are shortest first, so the rest are longer still.
    if (list_size(grams, codes[k]) > 64 * out->size() + 4096) break;
    size_t kept = 0;
    ListReader r = list_of(grams, codes[k]);
    bool more = r.next();
    for (uint32_t block : *out) {
      while (more && r.block < block) more = r.next();
      if (!more) break;
      if (r.block == block) (*out)[kept++] = block;
    }
    out->resize(kept);
  }
  for (size_t k = dense; k < codes.size() && !out->empty(); ++k) {
    const uint8_t* bits = list_data(grams, codes[k]);
    out->erase(std::remove_if(out->begin(), out->end(), [&](uint32_t block) { return !bit_at(bits, block); }),
               out->end());
  }
  return out->size() <= limit;
}

}  // namespace

bool name_grams_make(const Index& index, const uint8_t* bytes, NameGrams* grams,
                     const std::function<bool()>& given_up) {
  std::atomic<bool> stopped{false};
  auto stop = [&](uint32_t b) {
    if (b % 1024 == 0 && given_up && given_up()) stopped.store(true, std::memory_order_relaxed);
    return stopped.load(std::memory_order_relaxed);
  };
  const uint32_t blocks = block_count(index);
  const size_t bitmap = bitmap_size(blocks);
  // A run per core, each with a table of 2 MB, unless the index is small.
  // Runs start at a multiple of 64 blocks, so that no two write the same
  // byte of a bitmap.
  const uint32_t words = (blocks + 63) / 64;
  const uint32_t runs =
      std::max((words + kRunWords - 1) / kRunWords, std::clamp<uint32_t>(blocks / 512, 1, worker_count()));
  std::vector<Run> run(runs);
  for (uint32_t r = 0; r < runs; ++r) {
    run[r].b0 = std::min(blocks, static_cast<uint32_t>(uint64_t{words} * r / runs * 64));
    run[r].b1 = std::min(blocks, static_cast<uint32_t>(uint64_t{words} * (r + 1) / runs * 64));
  }
  auto each_run = [&](auto f) {
    parallel_for(runs, 1, [&](size_t r0, size_t r1) {
      BlockGrams block_grams;
      for (size_t r = r0; r < r1; ++r) f(run[r], block_grams);
    });
  };
  // Measure.
  each_run([&](Run& part, BlockGrams& block_grams) {
    part.parts.assign(kNameGramCount, GramPart{kNoBlock, 0, 0});
    for (uint32_t b = part.b0; b < part.b1 && !stop(b); ++b) {
      block_grams.read(index, bytes, b);
      const uint16_t rel = static_cast<uint16_t>(b - part.b0);
      for (uint32_t g : block_grams.codes) {
        GramPart& p = part.parts[g];
        if (p.first == kNoBlock) p.first = rel;
        else p.at += gap_size(rel - p.last);
        p.last = rel;
      }
    }
  });
  if (stopped.load()) return false;
  // Each list's size: the runs' parts one after another, each starting with
  // its gap to the last block of the parts before it.
  grams->list_at.assign(kNameGramCount + 1, 0);
  parallel_for(kNameGramCount, 4096, [&](size_t g0, size_t g1) {
    for (size_t g = g0; g < g1; ++g) {
      uint32_t before = 0;
      uint64_t size = 0;
      for (const Run& part : run) {
        const GramPart& p = part.parts[g];
        if (p.first == kNoBlock) continue;
        size += gap_size(part.b0 + p.first - before) + p.at;
        before = part.b0 + p.last;
      }
      grams->list_at[g + 1] = std::min<uint64_t>(size, bitmap);
    }
  });
  for (uint32_t g = 0; g < kNameGramCount; ++g) grams->list_at[g + 1] += grams->list_at[g];
  grams->lists.assign(grams->list_at[kNameGramCount], 0);
  // Each part's first gap, written now, so that a run writes the rest alone.
  parallel_for(kNameGramCount, 4096, [&](size_t g0, size_t g1) {
    for (size_t g = g0; g < g1; ++g) {
      if (list_size(*grams, static_cast<uint32_t>(g)) == bitmap) continue;
      uint8_t* list = grams->lists.data() + grams->list_at[g];
      uint32_t before = 0, at = 0;
      for (Run& part : run) {
        GramPart& p = part.parts[g];
        if (p.first == kNoBlock) continue;
        const uint32_t inner = p.at;
        at = static_cast<uint32_t>(put_gap(list + at, part.b0 + p.first - before) - list);
        before = part.b0 + p.last;
        p.at = at;
        p.last = p.first;
        at += inner;
      }
    }
  });
  // Write the rest.
  each_run([&](Run& part, BlockGrams& block_grams) {
    for (uint32_t b = part.b0; b < part.b1 && !stop(b); ++b) {
      block_grams.read(index, bytes, b);
      const uint16_t rel = static_cast<uint16_t>(b - part.b0);
      for (uint32_t g : block_grams.codes) {
        uint8_t* list = grams->lists.data() + grams->list_at[g];
        if (list_size(*grams, g) == bitmap) {
          list[b >> 3] = static_cast<uint8_t>(list[b >> 3] | (1u << (b & 7)));
          continue;
        }
        GramPart& p = part.parts[g];
        if (rel == p.first) continue;  // its first gap is written
        p.at = static_cast<uint32_t>(put_gap(list + p.at, rel - p.last) - list);
        p.last = rel;
      }
    }
    part.parts = {};
  });
  return !stopped.load();
}

size_t name_grams_bytes(const Index& index) {
  const NameGrams* grams = index.name_grams.find();
  if (!grams || !grams->ready.load(std::memory_order_acquire)) return 0;
  return grams->list_at.size() * sizeof(uint64_t) + grams->lists.size();
}

bool name_grams_candidates(const Index& index, const NameGrams& grams, const std::vector<std::u16string>& needles,
                           std::vector<EntryRange>* ranges) {
  ranges->clear();
  const uint32_t blocks = block_count(index);
  for (const std::u16string& needle : needles) {
    if (needle.size() < 3) return false;
    // Names hold no 0 but their end: a needle with one elsewhere is left to the scan.
    if (std::find(needle.begin(), needle.end() - 1, u'\0') != needle.end() - 1) return false;
  }
  // Beyond an eighth of the blocks, the scan of everything on all cores
  // costs about what the scan of the blocks left does.
  const size_t limit = blocks / 8;
  std::vector<uint32_t> all, one, both;
  for (const std::u16string& needle : needles) {
    if (!needle_blocks(grams, blocks, needle, limit, &one)) return false;
    both.clear();
    std::set_union(all.begin(), all.end(), one.begin(), one.end(), std::back_inserter(both));
    all.swap(both);
    if (all.size() > limit) return false;
  }
  for (uint32_t b : all) {
    uint32_t first = b << kNameGramBlockShift;
    uint32_t end = std::min(index.count, first + kNameGramBlock);
    if (!ranges->empty() && ranges->back().end == first) ranges->back().end = end;
    else ranges->push_back({first, end});
  }
  return true;
}
