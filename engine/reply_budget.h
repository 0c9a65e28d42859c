// The memory of the reply blocks that exist at once, made or being
// delivered, is bounded: a client that stops reading holds its block until
// its delivery is given up, and the blocks of many such clients together may
// not pass the bound. A block that would pass it waits for room. A small
// block never waits (the number of queries answered at once bounds those),
// and neither does a block when no other holds memory, so that one reply
// larger than the bound can still be made.
#pragma once
#include <atomic>
#include <cstddef>

// Takes bytes of the budget, waiting while they do not fit; false (nothing
// taken) when cancel is set meanwhile.
bool reply_budget_take(size_t bytes, const std::atomic<bool>* cancel);
void reply_budget_give(size_t bytes);
// The bytes taken now.
size_t reply_budget_in_use();
// The bound (default 1 GiB) and the size below which a block never waits
// (default 1 MiB).
void reply_budget_set_limits(size_t bound, size_t small);
