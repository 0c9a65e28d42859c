// The queries being answered, each watched for its reply window: a watcher
// thread looks about four times a second whether each reply window still
// takes connections, and marks the queries of a window that is gone as
// abandoned, so that their search, encoding or wait for memory stops
// instead of running on for a client that has ended.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

struct WatchedQuery {
  uint32_t reply_window = 0;
  std::atomic<bool> abandoned{false};
};

// Starts watching a query whose reply goes to reply_window.
std::shared_ptr<WatchedQuery> query_watch_start(uint32_t reply_window);
// Stops watching it (its reply is delivered or given up).
void query_watch_end(const std::shared_ptr<WatchedQuery>& query);
