// Paths between the engine's form ('/', "C:/x") and the system's ("C:\x").
#include "platform/path_form.h"

namespace {

bool is_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// A share ("//server/share") roots its paths as a drive does; the device
// forms "//?/" and "//./" do not name one.
template <typename Text>
size_t share_length(const Text& path) {
  // The shortest share is "//a/b", five units; a third '/' would leave the server name empty.
  if (path.size() < 5 || path[0] != '/' || path[1] != '/' || path[2] == '/') return 0;
  size_t server_end = 2;
  while (server_end < path.size() && path[server_end] != '/') server_end++;
  if (server_end == 3 && (path[2] == '?' || path[2] == '.')) return 0;
  size_t share_end = server_end + 1;
  while (share_end < path.size() && path[share_end] != '/') share_end++;
  // For "//server/share/x" server_end is 8 and the result 14; "//server/" has no share name and
  // gives 0.
  return share_end > server_end + 1 ? share_end : 0;
}

// A template because outside_path_text passes UTF-16 and the other callers pass bytes.
template <typename Text>
size_t drive_length(const Text& path) {
  if (path.size() >= 2 && is_letter(static_cast<char16_t>(path[0])) && path[1] == ':') return 2;
  return share_length(path);
}

}  // namespace

void inside_path_units(char16_t* units, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (units[i] == u'\\') units[i] = u'/';
}

std::string inside_path(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

size_t path_drive_length(std::string_view path) { return drive_length(path); }

bool path_is_absolute(std::string_view path) {
  size_t drive = drive_length(path);
  if (drive > 0 && path.size() == drive) return true;  // a drive's root
  // "C:/x" has '/' at index 2 and passes, "C:x" does not; with no drive the first character
  // decides, and an empty path is false.
  return path.size() > drive && path[drive] == '/';
}

std::string outside_path(std::string path) {
  if (drive_length(path) == 0) return path;
  for (char& c : path)
    if (c == '/') c = '\\';
  // "C:" alone would mean the current folder on that drive to the system, so the root gets its
  // backslash.
  if (path.size() == 2 && path[1] == ':') path.push_back('\\');
  return path;
}

void outside_path_text(std::u16string_view path, uint8_t* text, size_t n) {
  if (drive_length(path) == 0) return;
  // Both bytes of a unit are compared, since U+012F also has the low byte 0x2F and must stay.
  for (size_t i = 0; i < n; ++i)
    if (text[2 * i] == '/' && text[2 * i + 1] == 0) text[2 * i] = '\\';
}
