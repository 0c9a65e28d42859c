/*
 * Keeps the pointer per thread: a helper thread starts with null, not its caller's flag.
 */
#include "engine/query_cancel.h"

namespace {
thread_local const std::atomic<bool>* current_flag = nullptr;
}

void query_cancel_set(const std::atomic<bool>* flag) { current_flag = flag; }
const std::atomic<bool>* query_cancel_flag() { return current_flag; }
