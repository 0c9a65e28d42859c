// Files and paths. Separator '/'.
#pragma once
#include <cstddef>

// Create-always for writing, mode 0666 under the umask; -1 on failure.
int file_create(const char16_t* name);
// Writes all n bytes; false on a failing or short write.
bool file_write_all(int fd, const void* bytes, size_t n);
bool file_close(int fd);
// unlink; true when the file is gone (also when it never existed).
bool file_delete(const char* path);
// Absolute form of name into out (260 units): '.' dropped, '..' folded, repeated
// separators folded, a trailing separator kept; false when it exceeds 259 units.
bool full_path(const char16_t* name, char16_t* out);
// Removes the last component (and its separator unless it is the first).
void remove_file_spec(char16_t* path);
// Directory of the running executable joined with file_name (UTF-8, 260 bytes).
bool executable_sibling(const char* file_name, char* out);
// True when path (bytes) names a folder whose entries can be read; otherwise
// the reason, as the system words it, in why.
bool folder_readable(const char* path, char* why, size_t capacity);
