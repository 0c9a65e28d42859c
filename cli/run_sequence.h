// The run from start-up to cleanup, in one pass.
#pragma once

// Start-up, the command line, the post-walk decisions, the query and the
// cleanup. Returns the exit status 0; every failure ends the process from
// where it happens.
int run_sequence();

// An even SortId 2..26 becomes the odd one below it.
void sort_force_ascending();
// An odd SortId 1..25 becomes the even one above it.
void sort_force_descending();
