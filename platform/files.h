// Files and paths. Separator '/'.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The separator of path components as a one-unit text: "/" here, "\\" on Windows.
extern const char16_t kPathSeparator[2];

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

// Writes the file at path anew, as a whole: write(fd, context) fills a new
// file beside it, named path + "." + a part unique to the attempt + ".tmp"
// (created with permissions, under the umask, never through an existing
// name), which then takes path's place in one step, so that a
// reader sees either the old file or all of the new one. durable: the bytes
// are on disk before the new file takes the old one's place. False when any
// step fails (write returning false included); the new file is then gone,
// path is left as it was, and errno tells the failing step.
bool file_replace(const char* path, unsigned permissions, bool durable, bool (*write)(int fd, void* context),
                  void* context);
// The same with the whole of bytes as the new content.
inline bool file_replace_with(const char* path, unsigned permissions, bool durable, std::string_view bytes) {
  auto write = [](int fd, void* context) {
    const std::string_view* b = static_cast<const std::string_view*>(context);
    return file_write_all(fd, b->data(), b->size());
  };
  return file_replace(path, permissions, durable, write, &bytes);
}
// A name beside path for the new file of a replace: path + "." + this
// process's id + "." + a count + ".tmp", another at every call, so that no two
// saves of this process share one, and those of two processes never do.
std::string file_temporary_name(std::string_view path);

enum FileReadStatus { FileReadOk, FileReadMissing, FileReadFailed };
// Reads the whole file at path into *bytes. FileReadMissing when nothing is
// there, FileReadFailed when it cannot be opened or read; *error then says
// why.
FileReadStatus file_read_all(const char* path, std::string* bytes, std::string* error);

// Creates path and every missing folder above it (each with permissions,
// under the umask); true when path is a folder in the end. On failure errno
// tells why.
bool folder_create_all(const char* path, unsigned permissions);

// The current folder, absolute; "" when it cannot be had.
std::string current_folder();
