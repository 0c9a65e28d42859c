// The settings file: section "KQ" of kq.ini, one key a saved field, walked in
// the order of the table of saved fields by both the load and the save.
#include "settings/settings.h"

#include <cstring>

#include "base/columns.h"
#include "base/errors.h"
#include "base/run_options.h"
#include "base/saved_fields.h"
#include "base/bounded_text.h"
#include "output/format.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/user_dirs.h"

namespace {

constexpr const char* kSection = "KQ";
constexpr int kPathBytes = kSettingsPathBytes;
// A value of 259 units needs at most three bytes per unit in UTF-8.
constexpr size_t kValueBytes = 3 * kShortText;

constexpr size_t kKeyCount = kSavedFieldCount;

char path_override[kPathBytes];
bool path_overridden = false;

// The piece after this one in a ","-separated list, or nullptr when this one
// is the last; a "," at the very end starts no further piece. A piece ends at
// its ",", where parse_number stops reading.
const char16_t* next_piece(const char16_t* piece) {
  while (*piece && *piece != u',') piece++;
  return *piece == u',' && piece[1] ? piece + 1 : nullptr;
}

bool empty_piece(const char16_t* piece) { return *piece == u',' || *piece == 0; }

void load_columns(const char16_t* value) {
  for (const char16_t* piece = value; piece; piece = next_piece(piece)) {
    if (empty_piece(piece)) continue;
    uint32_t id = static_cast<uint32_t>(parse_number(piece));
    if (id < kColumnCount) column_add(static_cast<int32_t>(id));
  }
}

void load_colors(const char16_t* value) {
  int i = 0;
  for (const char16_t* piece = value; piece && i < kColumnCount; piece = next_piece(piece), i++) {
    if (!empty_piece(piece)) set_column_color(i, piece);
  }
}

void load_widths(const char16_t* value) {
  int i = 0;
  for (const char16_t* piece = value; piece && i < kColumnCount; piece = next_piece(piece), i++) {
    if (!empty_piece(piece)) set_column_width(i, piece);
  }
}

void append_piece(char16_t* list, bool comma, uint64_t value) {
  if (comma) append_text(list, u",");
  append_decimal(list, value);
}

// The UTF-16 text of a key as the save writes it, into 260 units.
void key_text(const SavedField& key, char16_t* text) {
  text[0] = 0;
  switch (key.kind) {
    case SavedNumber:
      format_decimal(text, static_cast<uint32_t>(run_options.*key.number));
      break;
    case SavedUnsigned:
      format_decimal(text, run_options.*key.unsigned_number);
      break;
    case SavedText:
      copy_bounded(text, run_options.instance);
      break;
    case SavedColumns:
      for (int i = 0; i < run_options.columns.count; i++)
        append_piece(text, i > 0, static_cast<uint32_t>(run_options.columns.ids[i]));
      break;
    case SavedColors:
      for (int i = 0; i < kColumnCount; i++) {
        if (i > 0) append_text(text, u",");
        if (run_options.column_color_set[i]) append_piece(text, false, run_options.column_colors[i]);
      }
      break;
    case SavedWidths:
      for (int i = 0; i < kColumnCount; i++)
        append_piece(text, i > 0, static_cast<uint32_t>(run_options.column_widths[i]));
      break;
  }
}

// UTF-8 form of a text of at most 259 units, terminated, into kValueBytes.
void to_utf8(const char16_t* text, char* out) {
  size_t n = utf16_to_utf8(text, text_length(text), out, kValueBytes - 1);
  out[n < kValueBytes - 1 ? n : kValueBytes - 1] = 0;
}

}  // namespace

void settings_use_path(const char* path) {
  path_overridden = path != nullptr;
  if (path) {
    strncpy(path_override, path, kPathBytes - 1);
    path_override[kPathBytes - 1] = 0;
  }
}

void settings_path(char* out) {
  if (path_overridden) {
    memcpy(out, path_override, kPathBytes);
    return;
  }
  // An installed kq sits in a folder users cannot write: its settings are the
  // user's own, unless a kq.ini beside it says it is a copy of its own.
  if (executable_sibling("kq.ini", out) && path_exists(out)) return;
  if (!user_config_file("kq/kq.ini", out, kPathBytes)) out[0] = 0;
}

// The value of key decoded to UTF-16 into 260 units; false when the key has
// no usable value (missing and empty are the same).
static bool read_value(const ProfileText* file, const char* key, char16_t* out) {
  out[0] = 0;
  char bytes[kShortText];
  size_t n = profile_find(file, kSection, key, bytes, sizeof bytes);
  if (n == 0) return false;
  size_t units = utf8_to_utf16(bytes, n, out, kShortText - 1);
  out[units < kShortText - 1 ? units : kShortText - 1] = 0;
  return true;
}

// The settings file in memory; empty when there is none.
static void load_file(ProfileText* file) {
  char path[kPathBytes];
  settings_path(path);
  file->data = nullptr;
  file->size = 0;
  if (path[0]) profile_load(path, file);
}

void settings_load() {
  // One reading of the file serves all the keys.
  ProfileText file;
  load_file(&file);
  char16_t value[kShortText];
  for (const SavedField& key : saved_fields) {
    if (!read_value(&file, key.key, value)) continue;
    switch (key.kind) {
      case SavedNumber:
        run_options.*key.number = parse_number(value);
        break;
      case SavedUnsigned:
        run_options.*key.unsigned_number = static_cast<uint32_t>(parse_number(value));
        break;
      case SavedText:
        copy_bounded(run_options.instance, value);
        break;
      case SavedColumns:
        load_columns(value);
        break;
      case SavedColors:
        load_colors(value);
        break;
      case SavedWidths:
        load_widths(value);
        break;
    }
  }
  profile_release(&file);
}

static bool write_entries(const ProfileEntry* entries, size_t count) {
  char path[kPathBytes];
  settings_path(path);
  return path[0] && make_parent_folders(path) && profile_write(path, kSection, entries, count);
}

void settings_save() {
  // All the keys go into the file in one replacement, so a failure leaves the
  // old file exactly as it was.
  static char values[kKeyCount][kValueBytes];
  ProfileEntry entries[kKeyCount];
  char16_t text[kShortText];
  for (size_t i = 0; i < kKeyCount; i++) {
    key_text(saved_fields[i], text);
    to_utf8(text, values[i]);
    entries[i] = {saved_fields[i].key, values[i]};
  }
  if (!write_entries(entries, kKeyCount)) fatal_error(ErrorWriteSettings);
}

void settings_clear() {
  char path[kPathBytes];
  settings_path(path);
  if (path[0] && !file_delete(path)) fatal_error(ErrorWriteSettings);
}
