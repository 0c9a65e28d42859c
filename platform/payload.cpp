// Payload blocks in memory files (memfd_create). Each file is created with
// sealing allowed and sealed against shrinking at once, so that a receiver
// that mapped it can never fault past its end; it may still grow, which is
// how a kept block serves a larger payload later.
#include "platform/payload.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kGrain = size_t{2} << 20;  // file sizes are whole multiples of this
constexpr size_t kFreeBlocksKept = 2;

struct Block {
  uint8_t* data;
  size_t capacity;
  int file;
  bool in_use;
};

std::atomic<size_t> file_min{kPayloadFileMin};
std::mutex blocks_lock;
std::vector<Block> blocks;

void drop(const Block& b) {
  munmap(b.data, b.capacity);
  close(b.file);
}

bool make_block(size_t capacity, Block* out) {
  int file = memfd_create("kestrin-payload", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (file < 0) return false;
  void* data = MAP_FAILED;
  if (ftruncate(file, static_cast<off_t>(capacity)) == 0 && fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK) == 0)
    data = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (data == MAP_FAILED) {
    close(file);
    return false;
  }
  *out = {static_cast<uint8_t*>(data), capacity, file, true};
  return true;
}

// Grows a kept block's file and mapping; its pages stay where they are.
bool grow_block(Block* b, size_t capacity) {
  if (ftruncate(b->file, static_cast<off_t>(capacity)) != 0) return false;
  void* data = mremap(b->data, b->capacity, capacity, MREMAP_MAYMOVE);
  if (data == MAP_FAILED) return false;  // the file is larger than the mapping: harmless
  b->data = static_cast<uint8_t*>(data);
  b->capacity = capacity;
  return true;
}

}  // namespace

uint8_t* payload_block_alloc(size_t size) {
  if (size < file_min.load()) return static_cast<uint8_t*>(std::malloc(size ? size : 1));
  const size_t capacity = (size + kGrain - 1) / kGrain * kGrain;
  std::lock_guard<std::mutex> hold(blocks_lock);
  // The smallest free block that holds the payload; failing that, the
  // largest free one, grown.
  Block* fitting = nullptr;
  Block* largest = nullptr;
  for (Block& b : blocks) {
    if (b.in_use) continue;
    if (b.capacity >= capacity && (!fitting || b.capacity < fitting->capacity)) fitting = &b;
    if (!largest || b.capacity > largest->capacity) largest = &b;
  }
  Block* best = fitting ? fitting : largest;
  if (best && (best->capacity >= capacity || grow_block(best, capacity))) {
    best->in_use = true;
    return best->data;
  }
  Block made;
  if (!make_block(capacity, &made)) return nullptr;
  blocks.push_back(made);
  return made.data;
}

void payload_block_free(uint8_t* block) {
  if (!block) return;
  std::lock_guard<std::mutex> hold(blocks_lock);
  size_t at = blocks.size(), free_blocks = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    if (blocks[k].data == block) at = k;
    else if (!blocks[k].in_use) ++free_blocks;
  }
  if (at == blocks.size()) {
    std::free(block);
    return;
  }
  if (free_blocks < kFreeBlocksKept) {
    blocks[at].in_use = false;
    return;
  }
  drop(blocks[at]);
  blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(at));
}

int payload_block_file(const void* data, size_t size) {
  std::lock_guard<std::mutex> hold(blocks_lock);
  for (const Block& b : blocks)
    if (b.in_use && b.data == data && size <= b.capacity && size >= file_min.load()) return b.file;
  return -1;
}

size_t payload_blocks_held() {
  std::lock_guard<std::mutex> hold(blocks_lock);
  return blocks.size();
}

void payload_set_file_min(size_t bytes) { file_min.store(bytes ? bytes : kPayloadFileMin); }
