// Abandoning a query: the thread that answers a query names its cancel flag
// here, and the long steps it calls (the search over all entries, the reply
// encoder) look at the flag as they go and stop early once it is set. The
// flag is read on the calling thread when a step starts and handed to the
// step's helper threads from there.
#pragma once
#include <atomic>

// Names flag (null: none) as the calling thread's cancel flag.
void query_cancel_set(const std::atomic<bool>* flag);
// The calling thread's cancel flag, null when it has none.
const std::atomic<bool>* query_cancel_flag();

inline bool query_cancelled(const std::atomic<bool>* flag) {
  return flag && flag->load(std::memory_order_relaxed);
}
