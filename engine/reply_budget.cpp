#include "engine/reply_budget.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct Budget {
  std::mutex mutex;
  std::condition_variable room;
  size_t in_use = 0;
  size_t bound = size_t{1} << 30;
  size_t small = size_t{1} << 20;
};

Budget& budget() {
  static Budget* b = new Budget();  // never destroyed: query threads may outlive main
  return *b;
}

}  // namespace

bool reply_budget_take(size_t bytes, const std::atomic<bool>* cancel) {
  Budget& b = budget();
  std::unique_lock<std::mutex> lock(b.mutex);
  // A cancel flag is set from another thread without this lock: look at it
  // every so often rather than wait for a wake that may never come.
  while (bytes >= b.small && b.in_use > 0 && b.in_use + bytes > b.bound) {
    if (cancel && cancel->load()) return false;
    b.room.wait_for(lock, std::chrono::milliseconds(100));
  }
  b.in_use += bytes;
  return true;
}

void reply_budget_give(size_t bytes) {
  Budget& b = budget();
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    b.in_use -= bytes;
  }
  b.room.notify_all();
}

size_t reply_budget_in_use() {
  Budget& b = budget();
  std::lock_guard<std::mutex> lock(b.mutex);
  return b.in_use;
}

void reply_budget_set_limits(size_t bound, size_t small) {
  Budget& b = budget();
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    b.bound = bound;
    b.small = small;
  }
  b.room.notify_all();
}
