// The run-count table and its file. The file is text in UTF-8, one line per
// name: the count, a tab, the date run (a file time, empty for none), a tab,
// the full path with '\', tab, CR and LF escaped. Bytes of names that are not
// valid UTF-8 pass through unchanged (see platform/text.h).
#include "engine/run_counts.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/log.h"
#include "engine/text_convert.h"
#include "ipc/protocol.h"
#include "platform/files.h"
#include "platform/path_form.h"
#include "platform/user_dirs.h"

namespace {

// A record may have a count but no date: run_counts_set fills in the count alone and leaves
// date_run at kNoValue.
struct RunRecord {
  uint32_t count = 0;
  uint64_t date_run = kNoValue;
};

// Held for each access to the variables below, and also while index entries are updated and the
// file is written, so table, index and file take changes in one order.
std::mutex table_mutex;
std::unordered_map<std::u16string, RunRecord> table;
std::string table_file;
bool unsaved = false;      // changes since the last write
uint64_t last_save_ms = 0;  // when run_counts_save_due last wrote
constexpr uint64_t kSaveIntervalMs = 1000;

// The backslash is escaped as well, so that reading back is unambiguous: a name with a real
// backslash before a t is written with two backslashes and does not come back as a tab. Working on
// single bytes is sound because UTF-8 uses no ASCII byte inside a longer sequence.
std::string escape_name(std::u16string_view name) {
  std::string bytes = utf8_of(name);
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::u16string unescape_name(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape takes two bytes, and an unknown one yields its second byte, which is also how a
    // doubled backslash becomes one. A lone backslash at the end of the text is kept as it is.
    if (c == '\\' && i + 1 < text.size()) {
      char e = text[++i];
      bytes.push_back(e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e);
    } else {
      bytes.push_back(c);
    }
  }
  return utf16_of(bytes);
}

// The caller holds table_mutex, which is not recursive, so this must not lock it again. The whole
// table is rewritten each time.
bool save_locked() {
  // No file is set before the first load or after a failed one; that counts as success, and
  // unsaved stays as it was.
  if (table_file.empty()) return true;
  size_t slash = table_file.rfind('/');
  std::string folder = slash == std::string::npos ? "." : table_file.substr(0, slash);
  if (!folder_create_all(folder.c_str(), 0700)) {
    log_line("cannot create folder %s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  std::string text = "# kestrin run counts: count, date run, full path\n";
  for (const auto& [name, record] : table) {
    text += std::to_string(record.count);
    text += '\t';
    if (record.date_run != kNoValue) text += std::to_string(record.date_run);
    text += '\t';
    text += escape_name(name);
    text += '\n';
  }
  // file_replace writes under a temporary name of this process's own: two
  // engines that share the folder never write into each other's file.
  bool ok = file_replace_with(table_file.c_str(), 0600, /*durable=*/true, text);
  if (!ok) log_line("cannot write run counts to %s: %s", table_file.c_str(), std::strerror(errno));
  unsaved = false;  // a failed write is logged, and tried again on the next change
  return ok;
}

// Called with table_mutex held. A path without entries changes nothing here and lives on in the
// table alone. Count and date are two separate relaxed stores, so a concurrent reader may see the
// new count beside the old date.
void update_entries(const Index* index, std::u16string_view full_path, const RunRecord& record) {
  if (!index) return;
  std::vector<uint32_t> entries;
  index_find_full_path(*index, full_path, &entries);
  for (uint32_t e : entries) {
    index->run_count[e].store(record.count, std::memory_order_relaxed);
    index->date_run[e].store(record.date_run, std::memory_order_relaxed);
  }
}

}  // namespace

std::string run_counts_default_file(const std::string& instance) {
  std::string folder;
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is passed over like an unset one, so the file's place does not depend
  // on the working directory.
  if (data && data[0] == '/') {
    folder = data;
  } else {
    const char* home = user_home_folder();
    folder = std::string(home ? home : "/tmp") + "/.local/share";
  }
  folder += "/kestrin/";
  std::string name = "run-counts";
  if (!instance.empty()) {
    name += '-';
    // "My App" gives run-counts-my%20app. A slash becomes %2F, so an instance name cannot lead
    // into another folder, and % itself becomes %25, so names that differ in more than ASCII case
    // get different files. The bytes are unsigned because a negative char would print as more than
    // two hex digits.
    for (unsigned char c : instance) {
      bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
      if (c >= 'A' && c <= 'Z') name.push_back(static_cast<char>(c + 32));  // class names ignore case
      else if (plain) name.push_back(static_cast<char>(c));
      else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        name += hex;
      }
    }
  }
  return folder + name;
}

bool run_counts_load(const std::string& file, std::string* error) {
  std::lock_guard<std::mutex> lock(table_mutex);
  if (unsaved) save_locked();  // the changes belong to the file loaded before
  table.clear();
  // Set before the read, so that when the file is missing a later save creates it.
  table_file = file;
  std::string text;
  FileReadStatus read = file_read_all(file.c_str(), &text, error);
  if (read == FileReadMissing) return true;
  if (read == FileReadFailed) {
    table_file.clear();  // never write over counts that could not be read
    return false;
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t t1 = line.find('\t');
    // With no first tab the search is skipped, since npos + 1 would wrap to 0 and start again at
    // the beginning. For "3", tab, tab, "/a/b" the tabs are at 1 and 2: count 3, no date, and the
    // name from 3 on.
    size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    RunRecord record;
    record.count = static_cast<uint32_t>(std::strtoul(std::string(line.substr(0, t1)).c_str(), nullptr, 10));
    std::string date(line.substr(t1 + 1, t2 - t1 - 1));
    if (!date.empty()) record.date_run = std::strtoull(date.c_str(), nullptr, 10);
    std::u16string name = unescape_name(line.substr(t2 + 1));
    // When a name occurs twice, the later line wins.
    if (!name.empty()) table[name] = record;
  }
  return true;
}

bool run_counts_save() {
  std::lock_guard<std::mutex> lock(table_mutex);
  return save_locked();
}

void run_counts_save_due(uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(table_mutex);
  // With a last write at 5000, a call at 5900 does nothing and one at 6000 writes. Changes made in
  // between stay marked in unsaved and go out together.
  if (!unsaved || now_ms - last_save_ms < kSaveIntervalMs) return;
  // Advanced whether or not the write succeeds, so a folder that cannot be created is tried once
  // per interval and not on each call.
  last_save_ms = now_ms;
  save_locked();
}

uint32_t run_counts_get(std::u16string_view full_path) {
  std::lock_guard<std::mutex> lock(table_mutex);
  // Looks up with find, as the [] operator would add an empty record for each name asked about,
  // and the next save would write it.
  auto it = table.find(std::u16string(full_path));
  return it == table.end() ? 0 : it->second.count;
}

void run_counts_set(std::u16string_view full_path, uint32_t count, const Index* index) {
  std::lock_guard<std::mutex> lock(table_mutex);
  // A new name starts with no date run. Setting a count to 0 keeps the record, and with it any
  // date it has.
  RunRecord& record = table[std::u16string(full_path)];
  record.count = count;
  update_entries(index, full_path, record);
  unsaved = true;
}

void run_counts_increment(std::u16string_view full_path, uint64_t now, const Index* index) {
  std::lock_guard<std::mutex> lock(table_mutex);
  RunRecord& record = table[std::u16string(full_path)];
  record.count += 1;
  record.date_run = now;
  update_entries(index, full_path, record);
  unsaved = true;
}

// Expects names in the same form as the table's keys. The index is not touched here.
void run_counts_move(std::u16string_view from, std::u16string_view to) {
  std::lock_guard<std::mutex> lock(table_mutex);
  std::vector<std::pair<std::u16string, RunRecord>> moved;
  for (auto it = table.begin(); it != table.end();) {
    const std::u16string& name = it->first;
    if (!path_at_or_below(name, from)) {
      ++it;
      continue;
    }
    // Moving /a/b to /a/c turns /a/b/x into /a/c/x, and /a/b itself, with an empty rest, into
    // /a/c. Records are gathered first and inserted after the loop, because inserting during it
    // could rehash the table and invalidate the iterator, or bring a moved name round again when
    // the target lies below the source.
    moved.push_back({std::u16string(to) + name.substr(from.size()), it->second});
    it = table.erase(it);
  }
  if (moved.empty()) return;
  // A record already at the new path is replaced; the counts are not added up.
  for (auto& [name, record] : moved) table[name] = record;
  unsaved = true;
}

void run_counts_apply(const Index& index) {
  std::lock_guard<std::mutex> lock(table_mutex);
  // Entries whose path has no record keep the values they were built with.
  for (const auto& [name, record] : table) update_entries(&index, name, record);
}

uint64_t file_time_now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count();
  // A file time counts steps of 100 ns from the start of 1601, the system clock from 1970; the
  // constant is the distance between the two in such steps. One second after the start of 1970
  // gives 10000000 + 116444736000000000 = 116444736010000000.
  return static_cast<uint64_t>(ns / 100) + 116444736000000000ull;
}
