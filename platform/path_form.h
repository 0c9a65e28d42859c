// Paths as the engine keeps them and as the system writes them. The engine's
// form puts '/' between components and starts an absolute path with '/' or,
// on Windows, with a drive ("C:/x/y"); the drive's root is the drive alone
// ("C:"), as the root of the tree here is "". On Windows the system and its
// users write '\\' ("C:\\x\\y") and may write either; here the two forms are
// one and the same, so every conversion below is the identity and costs
// nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Whether path is folder itself or lies below it, both in the engine's form:
// "/a" holds "/a/b" but not "/ab"; the root "" holds every absolute path, as
// a folder written with a '/' at its end holds every path that begins so.
template <typename Char>
bool path_at_or_below_units(std::basic_string_view<Char> path, std::basic_string_view<Char> folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == Char('/') ||
         (!folder.empty() && folder.back() == Char('/'));
}
inline bool path_at_or_below(std::string_view path, std::string_view folder) {
  return path_at_or_below_units(path, folder);
}
inline bool path_at_or_below(std::u16string_view path, std::u16string_view folder) {
  return path_at_or_below_units(path, folder);
}

#if defined(_WIN32)

// The engine's form of a path the system or a user wrote: '\\' becomes '/'.
// The length does not change, so units are converted where they are.
void inside_path_units(char16_t* units, size_t n);
std::string inside_path(std::string path);
// The length of the drive ("C:") or share ("//server/share") that begins
// path, 0 when none does.
size_t path_drive_length(std::string_view path);
// Whether path, in the engine's form, names its place without the current
// folder: it begins with '/' or with a drive (alone, or and '/').
bool path_is_absolute(std::string_view path);
// A path in the engine's form as the system writes it, for messages: one
// that begins with a drive or a share gets '\\' ("C:" is "C:\\"); any other
// stays as it is.
std::string outside_path(std::string path);
// The text of n little-endian UTF-16 units at text, written for the item of
// folder path (the engine's form), as the system writes it: '\\' for '/'
// when the folder's path begins with a drive or a share. The length does not
// change.
void outside_path_text(std::u16string_view path, uint8_t* text, size_t n);

#else

inline void inside_path_units(char16_t*, size_t) {}
inline std::string inside_path(std::string path) { return path; }
inline size_t path_drive_length(std::string_view) { return 0; }
inline bool path_is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }
inline std::string outside_path(std::string path) { return path; }
inline void outside_path_text(std::u16string_view, uint8_t*, size_t) {}

#endif
