// The user's own folders: where a user's configuration lives, and the folders
// a save has to create first.
#pragma once
#include <cstddef>

// The user's home folder: $HOME when set and not empty, else the user
// database's; nullptr when neither is known.
const char* user_home_folder();
// $XDG_CONFIG_HOME/relative, or ~/.config/relative when XDG_CONFIG_HOME is
// unset or empty, into out (size bytes); false when no home folder is known
// or the path does not fit.
bool user_config_file(const char* relative, char* out, size_t size);
// True when something exists at path (a symbolic link is followed).
bool path_exists(const char* path);
// Creates the missing folders above the file at path, each with mode 0700
// (the user's configuration is nobody else's); true when they all exist then.
bool make_parent_folders(const char* path);
