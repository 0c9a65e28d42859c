// The switch table and the walk of the command line.
#pragma once

// True when the first argument (in current_token) is a run-count command; the
// command has then been read from pos and sent.
bool run_count_first_argument(const char16_t* pos);
// Walks every argument, starting with the one in current_token; pos is the
// command-line position after it. Returns true when the run is to end at once
// (help, -clear-settings), false when the post-walk decisions follow.
bool switch_walk(const char16_t* pos);
