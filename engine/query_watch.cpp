/*
 * Marks running queries as abandoned once the window awaiting their reply is gone. Starting a
 * query puts it on a shared, locked list and ending it takes it off; in between, one detached
 * thread polls the windows about four times a second and sets the flag.
 */
#include "engine/query_watch.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/messaging.h"

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(250);

struct Watch {
  std::mutex mutex;
  std::vector<std::shared_ptr<WatchedQuery>> queries;
  bool thread_started = false;
};

Watch& watch() {
  static Watch* w = new Watch();  // never destroyed: its thread runs until the process ends
  return *w;
}

void watcher() {
  Watch& w = watch();
  for (;;) {
    std::this_thread::sleep_for(kWatchInterval);
    std::vector<std::shared_ptr<WatchedQuery>> queries;
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      // Copied, so that the windows are probed without the lock, and a query ended meanwhile stays
      // allocated until this round is over.
      queries = w.queries;
    }
    // One probe per window, however many of its queries run.
    std::sort(queries.begin(), queries.end(),
              [](const auto& a, const auto& b) { return a->reply_window < b->reply_window; });
    for (size_t i = 0; i < queries.size();) {
      uint32_t window = queries[i]->reply_window;
      bool gone = !window_alive(window);
      for (; i < queries.size() && queries[i]->reply_window == window; ++i)
        if (gone) queries[i]->abandoned.store(true);
    }
  }
}

}  // namespace

std::shared_ptr<WatchedQuery> query_watch_start(uint32_t reply_window) {
  auto query = std::make_shared<WatchedQuery>();
  query->reply_window = reply_window;
  Watch& w = watch();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.queries.push_back(query);
  // Tested and set under the lock, so that two first queries cannot start two watchers.
  if (!w.thread_started) {
    try {
      std::thread(watcher).detach();
      w.thread_started = true;
    } catch (const std::system_error&) {
      // No watcher this time: the query runs to its end; the next one tries again.
    }
  }
  return query;
}

// Matches by pointer, so other queries of the same window stay listed; ending one twice changes
// nothing.
void query_watch_end(const std::shared_ptr<WatchedQuery>& query) {
  Watch& w = watch();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.queries.erase(std::remove(w.queries.begin(), w.queries.end(), query), w.queries.end());
}
