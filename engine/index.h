// The engine's index: one entry per file and folder, kept in flat arrays so
// that a search runs over contiguous memory on all cores.
//
// Entries are numbered in full path order (by path, then by name, texts
// compared on their folded copy, then as they are), so entry numbers double as
// the tie rule of every sort and the entries of one folder stand together.
// An index never changes once built, except its run counts (atomics, set by
// the server): the server swaps in a new index as a whole, and a query keeps
// the one it started with (IndexPtr).
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/protocol.h"  // the attribute bits (kAttr*)

constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
// A parent value with this bit set names a base (a folder given to the walk,
// or a folder of a file list that is no entry itself) by its number in
// Index::bases, instead of a folder entry.
constexpr uint32_t kBaseParent = 0x80000000u;

struct IndexBase {
  std::u16string path;    // full path without a trailing '/' ("" for "/")
  std::u16string folded;  // the same, folded with fold_text
};

// The byte that stands for a folded unit in FoldedBytes: ASCII as it is, any
// other unit mixed down to a byte of 0x80 and up. Equal units give equal
// bytes, so every place where a text's units occur is a place where its
// bytes occur; for an ASCII text the converse holds too.
inline uint8_t folded_unit_byte(char16_t u) {
  return u < 0x80 ? static_cast<uint8_t>(u) : static_cast<uint8_t>(0x80 | ((u ^ (u >> 7) ^ (u >> 14)) & 0x7F));
}

// A byte per unit of Index::folded, same offsets (folded_unit_byte). The
// scan for a search term reads these, half the memory of the folded names,
// and checks what it finds against the folded names themselves. Made once,
// by the first search that needs it (search_prepare), so no maker of an
// index has to keep it.
struct FoldedBytes {
  std::once_flag made;
  std::vector<uint8_t> bytes;
};

// Which blocks of entries (kNameGramBlock entries each, in entry order) hold
// each gram of three folded units in their names, so that a search for a
// term of three units or more tests only the blocks that hold all of its
// grams. A name's terminating 0 counts as a unit, so that a term that ends
// a name has grams too. Units are told apart by a class of their byte
// (name_grams.cpp), so that two grams may share a list: a list may hold
// more blocks than needed, never fewer. Made in the background once an
// index is served (search_prepare); until ready is set, searches scan.
constexpr uint32_t kNameGramBlockShift = 6;
constexpr uint32_t kNameGramBlock = 1u << kNameGramBlockShift;
constexpr uint32_t kNameGramCount = 1u << 18;
struct NameGrams {
  std::once_flag made;
  std::atomic<bool> ready{false};  // set once the lists below are whole
  // Per gram its list's start in lists, then the end. A list is the
  // gram's block numbers ascending, each as its gap to the one before (the
  // first from 0) in 7-bit groups, low first, the high bit set on all but
  // the last.
  std::vector<uint64_t> list_at;
  std::vector<uint8_t> lists;
};

// Where an index keeps what its searches make of it once (FoldedBytes,
// NameGrams): empty until the first get, which may come from several
// threads at once. Moves with the index (an index is moved only while it
// is being made, never while it is searched).
template <typename T>
class IndexExtraSlot {
 public:
  IndexExtraSlot() = default;
  IndexExtraSlot(IndexExtraSlot&& other) noexcept : held_(other.held_.exchange(nullptr)) {}
  IndexExtraSlot& operator=(IndexExtraSlot&& other) noexcept {
    delete held_.exchange(other.held_.exchange(nullptr));
    return *this;
  }
  ~IndexExtraSlot() { delete held_.load(); }
  T& get() const {
    T* f = held_.load(std::memory_order_acquire);
    if (f) return *f;
    T* made = new T;
    if (held_.compare_exchange_strong(f, made, std::memory_order_acq_rel)) return *made;
    delete made;  // another thread's came first
    return *f;
  }
  // What get would give, or nullptr while nothing has asked for it: a look
  // that makes nothing.
  const T* find() const { return held_.load(std::memory_order_acquire); }

 private:
  mutable std::atomic<T*> held_{nullptr};
};

// The ready orders of an index that is served before they are made: made
// once, by whichever thread needs them first; ready tells a search that does
// not wait for them whether they are whole.
struct IndexOrdersLater {
  std::once_flag made;
  std::atomic<bool> ready{false};
};

struct Index {
  uint32_t count = 0;                   // number of entries
  std::vector<char16_t> names;          // every name followed by a 0 unit, in entry order
  std::vector<char16_t> folded;         // fold_text of every name, same offsets (folding keeps lengths)
  std::vector<uint32_t> name_at;        // count + 1 offsets into names/folded; the last one is names.size()
  std::vector<uint32_t> parent;         // holding folder entry, or kBaseParent | base number
  std::vector<uint64_t> size;           // bytes; kNoValue for folders and unknown sizes
  std::vector<uint64_t> date_created;   // file times (100 ns since 1601 UTC); kNoValue for none
  std::vector<uint64_t> date_modified;
  std::vector<uint64_t> date_accessed;
  std::vector<uint64_t> date_changed;   // date recently changed: the status-change time
  std::vector<uint32_t> attributes;     // kAttr* bits; kAttrFolder marks a folder
  std::vector<uint16_t> file_list;      // 0: from a walk; else 1 + number in file_lists
  std::vector<std::u16string> file_lists;  // full paths of the file lists read
  std::vector<IndexBase> bases;         // folders that hold entries but are no entries
  std::unique_ptr<std::atomic<uint32_t>[]> run_count;  // per entry, 0 until run
  std::unique_ptr<std::atomic<uint64_t>[]> date_run;   // per entry, kNoValue until run
  uint32_t available_fields = 0;        // ItemFieldMask of the fields this index can supply
  // Orders kept ready for the common sorts: entry numbers ascending by the key,
  // ties in entry order, entries without a value last.
  std::vector<uint32_t> name_order;
  std::vector<uint32_t> size_order;
  std::vector<uint32_t> date_modified_order;
  // Per ready order, bit p set when the entry at position p has the same key
  // as the one before it (a descending walk keeps such runs in entry order).
  std::vector<uint64_t> name_order_ties;
  std::vector<uint64_t> size_order_ties;
  std::vector<uint64_t> date_modified_order_ties;
  // Full paths of the folders that hold entries, kept ready so that a reply
  // or a path match copies a folder's path instead of climbing its parents.
  // A holding folder's slot is its rank among them in entry order.
  std::vector<uint64_t> holder_bits;      // bit e: entry e is the parent of some entry
  std::vector<uint32_t> holders_before;   // per 64 entries: holders before them
  std::vector<char16_t> holder_paths;     // the paths, one after another
  std::vector<uint64_t> holder_path_at;   // per slot its start in holder_paths, then the end
  IndexExtraSlot<FoldedBytes> folded_bytes;
  IndexExtraSlot<NameGrams> name_grams;
  // Set when the ready orders above are left to be made once the index is
  // served (index_finish's orders_later); none when they are whole. See
  // index_orders_ready and index_make_orders (engine/index_build.h).
  std::unique_ptr<IndexOrdersLater> orders_later;
};

using IndexPtr = std::shared_ptr<const Index>;

inline size_t index_name_length(const Index& index, uint32_t i) {
  return index.name_at[i + 1] - index.name_at[i] - 1;
}
// The name of entry i, as it is; data() is NUL-terminated.
inline std::u16string_view index_name(const Index& index, uint32_t i) {
  return {index.names.data() + index.name_at[i], index_name_length(index, i)};
}
// The folded name of entry i (same length as the name); data() is NUL-terminated.
inline std::u16string_view index_folded_name(const Index& index, uint32_t i) {
  return {index.folded.data() + index.name_at[i], index_name_length(index, i)};
}
inline bool index_is_folder(const Index& index, uint32_t i) {
  return (index.attributes[i] & kAttrFolder) != 0;
}
inline uint32_t index_run_count(const Index& index, uint32_t i) {
  return index.run_count[i].load(std::memory_order_relaxed);
}
inline uint64_t index_date_run(const Index& index, uint32_t i) {
  return index.date_run[i].load(std::memory_order_relaxed);
}
// The full path of the file list entry i came from; empty for a walked entry.
inline std::u16string_view index_file_list_name(const Index& index, uint32_t i) {
  uint16_t n = index.file_list[i];
  return n == 0 ? std::u16string_view() : std::u16string_view(index.file_lists[n - 1]);
}

// The full path of a parent value: a base's path, or the full path of the
// folder entry it names. Only for the parents of entries.
inline std::u16string_view index_parent_path(const Index& index, uint32_t parent) {
  if (parent & kBaseParent) return index.bases[parent & ~kBaseParent].path;
  uint64_t below = (uint64_t{1} << (parent & 63)) - 1;
  size_t slot = index.holders_before[parent >> 6] +
                static_cast<size_t>(__builtin_popcountll(index.holder_bits[parent >> 6] & below));
  return {index.holder_paths.data() + index.holder_path_at[slot],
          static_cast<size_t>(index.holder_path_at[slot + 1] - index.holder_path_at[slot])};
}

// Fills the holder_* fields from parent, names and bases (the last step of
// building an index).
void index_prepare_folder_paths(Index* index);

// Writes the path of folder (a folder entry, or kBaseParent | a base) so
// that it ends just before end, from the folder's own name back up: each
// name with a '/' before it, climbing by up(entry) to the folder above an
// entry, then the text of the base that the climb reaches, none where up
// gives kNoEntry. With folded, the folded names and base are written.
template <typename Up>
void index_write_folder_path(const Index& index, uint32_t folder, bool folded, char16_t* end, Up up) {
  uint32_t at = folder;
  for (; at != kNoEntry && !(at & kBaseParent); at = up(at)) {
    std::u16string_view name = folded ? index_folded_name(index, at) : index_name(index, at);
    end -= name.size();
    std::copy(name.begin(), name.end(), end);
    *--end = u'/';
  }
  if (at == kNoEntry) return;
  const IndexBase& base = index.bases[at & ~kBaseParent];
  const std::u16string& text = folded ? base.folded : base.path;
  std::copy(text.begin(), text.end(), end - text.size());
}

// A reusable buffer for full paths. It remembers whose folder text it holds,
// so that entries of one folder (neighbours in entry order) cost only the
// copy of their name.
struct PathBuffer {
  std::u16string text;          // after index_full_path: path + '/' + name
  size_t path_length = 0;       // units of the path part (the folder, no trailing '/')
  uint32_t folder = kNoEntry;   // parent value whose path text holds (cache key)
  bool folded = false;          // whether the text is made of folded names
};

// Fills buf with the full path of entry i; with folded, of the folded names
// (and the folded base). The path part is text.substr(0, path_length).
void index_full_path(const Index& index, uint32_t i, bool folded, PathBuffer* buf);

// The extension of entry i: what follows the last '.' of a file's name; empty
// for folders and for names without a '.'.
std::u16string_view index_extension(const Index& index, uint32_t i);

// The entries whose full path is exactly full_path (more than one only when
// sources list the same path twice), ascending. Binary search on the entry
// order.
void index_find_full_path(const Index& index, std::u16string_view full_path, std::vector<uint32_t>* out);
