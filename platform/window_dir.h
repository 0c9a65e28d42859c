// The directory that holds every window of the user (internal to the
// messaging layer).
#pragma once
#include <cstddef>

// Writes the window directory's path into out: $KESTRIN_WINDOW_DIR, else
// $XDG_RUNTIME_DIR/kestrin-windows, else /tmp/kestrin-windows-<uid>. With
// create it is made (mode 0700) when missing. False when the path does not
// fit, or the directory is missing, a symlink, not a directory, not owned by
// the effective user, or open to group or others: then no window may be
// created, found or reached through it.
bool window_dir_path(char* out, size_t capacity, bool create);
// The effective user id, asked of the system once: the programs never
// change it, and every check of the directory and of a peer compares with it.
unsigned window_user();
