// The saved index: a file that holds an index's flat arrays as they are in
// memory, so that loading it is close to reading the file.
//
// Layout (little-endian): a header with the magic, the format version, the
// file's size, a checksum and the entry count, then a table of sections
// (offset and length in bytes, each offset a multiple of 8): the fold
// identity, the sources the index was built from, the bases, the file lists,
// then every array of the index. The checksum covers the header after it and
// every section, hashed in blocks so that writing and loading hash on all
// cores. Run counts are not stored: they keep their own file.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/index.h"
#include "platform/stored_file.h"

constexpr uint32_t kIndexFileVersion = 1;

// What an index is built from, as the saved index records it: one text per
// folder, file list and exclude pattern, in an order of their own (the order
// they are named in does not change what is indexed). A saved index of other
// sources holds other entries and is not used.
std::vector<std::string> index_file_sources(const std::vector<std::string>& folders,
                                            const std::vector<std::string>& file_lists,
                                            const std::vector<std::string>& excludes = {});

// The bytes of the file of an index, as pieces that point into the index
// (which must outlive the image) and into the image's own header.
struct IndexFileImage {
  std::vector<uint8_t> header;  // header, section table and the text sections
  std::vector<FilePiece> pieces;
  uint64_t size = 0;
  uint64_t checksum = 0;  // also tells two indexes with the same contents
};
void index_file_image(const Index& index, const std::vector<std::string>& sources, IndexFileImage* out);

// Where the loader reads from: size bytes, read_at(offset, out, n) filling n
// bytes (called from several threads at once); false on a read error.
struct IndexFileReader {
  uint64_t size = 0;
  std::function<bool(uint64_t offset, void* out, size_t n)> read_at;
};

enum class IndexFileResult {
  loaded,
  other_version,  // a file of another format version or fold identity
  damaged,        // not a saved index, truncated, a bad checksum or structure
};

struct IndexFileLoaded {
  std::shared_ptr<Index> index;      // ready to publish; run counts zero
  std::vector<std::string> sources;  // what it was built from
  uint64_t checksum = 0;             // as IndexFileImage::checksum
};

// Reads and checks a saved index: every count and offset is checked before
// it is used, then the checksum (unless verify_checksum is false, for the
// fuzz target), then that the arrays make a sound index (names terminated,
// parents earlier entries or existing bases, orders permutations). On any
// other result than loaded, *error says what is wrong.
IndexFileResult index_file_load(const IndexFileReader& reader, bool verify_checksum, IndexFileLoaded* out,
                                std::string* error);
