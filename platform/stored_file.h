// Large files written whole and read in place: the engine's saved index.
// Paths are bytes ('/'-separated); errors come back as text for the log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// One piece of the bytes of a file, written in order with the others.
struct FilePiece {
  const void* data;
  size_t size;
};

// Writes the pieces to a new file beside path (mode 0600) that no other
// writer can meet, syncs it, renames it over path and syncs the folder. On any
// failure the new file is removed and path is left as it was: false, with the
// reason in *error. A crash before the rename leaves no new file behind where
// the file system allows (an unnamed file until its data is synced).
bool stored_file_replace(const char* path, const FilePiece* pieces, size_t count, std::string* error);

// Opens a file for reading: its descriptor and *size, or -1 with *missing set
// when there is no such file, or the reason in *error otherwise.
int stored_file_open(const char* path, uint64_t* size, bool* missing, std::string* error);
// Reads exactly n bytes at offset (safe from several threads at once); false
// on an error or the end of the file.
bool stored_file_read_at(int fd, uint64_t offset, void* out, size_t n);
void stored_file_close(int fd);

// Renames from over to; false with the reason in *error.
bool stored_file_rename(const char* from, const char* to, std::string* error);

// Takes an exclusive lock on the lock file at path (created when missing),
// held until the process ends: false when another process holds it (*held
// set) or it cannot be had (the reason in *error).
bool stored_file_lock(const char* path, bool* held, std::string* error);
