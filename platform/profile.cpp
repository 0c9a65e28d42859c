// Profile (INI) file reader and writer. The whole file is read into memory and
// parsed line by line; a write copies every line it does not replace into a
// temporary file that is renamed over the old one.
#include "platform/profile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/heap.h"

namespace {

enum ReadStatus { ReadOk, ReadMissing, ReadFailed };

struct FileBytes {
  char* data;    // heap block, nullptr when the file is empty or missing
  size_t size;
  mode_t mode;   // permission bits of the existing file
};

ReadStatus read_file(const char* path, FileBytes* file) {
  file->data = nullptr;
  file->size = 0;
  file->mode = 0;
  int fd;
  // Non-blocking, so that a FIFO or a device of the name cannot hold the
  // open; only a regular file is read.
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? ReadMissing : ReadFailed;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ReadFailed;
  }
  file->mode = st.st_mode & 07777;
  size_t size = static_cast<size_t>(st.st_size);
  if (size > 0) {
    file->data = static_cast<char*>(heap_alloc(size));
    if (!file->data) {
      close(fd);
      return ReadFailed;
    }
  }
  // A file that shrinks meanwhile is taken as far as it goes.
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, file->data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      heap_free(file->data);
      file->data = nullptr;
      return ReadFailed;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  file->size = got;
  return ReadOk;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct Span {
  const char* text;
  size_t size;
};

Span trim(const char* begin, const char* end) {
  while (begin < end && is_blank(*begin)) begin++;
  while (end > begin && is_blank(end[-1])) end--;
  return {begin, static_cast<size_t>(end - begin)};
}

bool same_name(Span a, const char* b) {
  size_t n = strlen(b);
  if (a.size != n) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char x = static_cast<unsigned char>(a.text[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

enum LineKind { LineBlank, LineComment, LineSection, LineKey, LineOther };

struct Line {
  size_t begin;  // offset of the first byte
  size_t end;    // offset after the text, before CR LF or LF
  size_t next;   // offset of the next line
  LineKind kind;
  Span name;     // section or key name
  Span value;    // key value, quotes removed
};

// Parses the line at offset at; false at the end of the data.
bool next_line(const char* data, size_t size, size_t at, Line* line) {
  if (at >= size) return false;
  const char* begin = data + at;
  const char* limit = data + size;
  const char* newline = static_cast<const char*>(memchr(begin, '\n', size - at));
  const char* end = newline ? newline : limit;
  line->next = newline ? static_cast<size_t>(newline + 1 - data) : size;
  if (end > begin && end[-1] == '\r') end--;
  line->begin = at;
  line->end = static_cast<size_t>(end - data);
  line->name = {nullptr, 0};
  line->value = {nullptr, 0};

  Span text = trim(begin, end);
  if (text.size == 0) {
    line->kind = LineBlank;
  } else if (text.text[0] == ';') {
    line->kind = LineComment;
  } else if (text.text[0] == '[') {
    const char* name_end = static_cast<const char*>(memchr(text.text, ']', text.size));
    line->kind = LineSection;
    line->name = trim(text.text + 1, name_end ? name_end : text.text + text.size);
  } else if (const char* eq = static_cast<const char*>(memchr(text.text, '=', text.size))) {
    line->kind = LineKey;
    line->name = trim(text.text, eq);
    line->value = trim(eq + 1, text.text + text.size);
    Span& v = line->value;
    if (v.size >= 2 && v.text[0] == '"' && v.text[v.size - 1] == '"') {
      v.text++;
      v.size -= 2;
    }
  } else {
    line->kind = LineOther;
  }
  return true;
}

bool has_line_break(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

// A name the file can hold so that it reads back as itself.
bool sound_name(const char* name, const char* forbidden_first) {
  size_t n = strlen(name);
  if (n == 0 || has_line_break(name) || is_blank(name[0]) || is_blank(name[n - 1])) return false;
  return strchr(forbidden_first, name[0]) == nullptr;
}

// Buffered writes to the temporary file; the first failure sticks.
struct Output {
  int fd;
  bool failed;
  size_t used;
  char buffer[65536];
};

void output_flush(Output* out) {
  if (!out->failed && out->used > 0 && !file_write_all(out->fd, out->buffer, out->used))
    out->failed = true;
  out->used = 0;
}

void output_bytes(Output* out, const char* bytes, size_t n) {
  if (n == 0) return;
  if (n >= sizeof out->buffer) {
    output_flush(out);
    if (!out->failed && !file_write_all(out->fd, bytes, n)) out->failed = true;
    return;
  }
  if (out->used + n > sizeof out->buffer) output_flush(out);
  memcpy(out->buffer + out->used, bytes, n);
  out->used += n;
}

void output_text(Output* out, const char* text) { output_bytes(out, text, strlen(text)); }

// "key=value"; a value that the reader would trim or unquote is quoted.
void output_entry(Output* out, const ProfileEntry& entry) {
  output_text(out, entry.key);
  output_text(out, "=");
  size_t n = strlen(entry.value);
  bool quote = n > 0 && (is_blank(entry.value[0]) || is_blank(entry.value[n - 1]) ||
                         (n >= 2 && entry.value[0] == '"' && entry.value[n - 1] == '"'));
  if (quote) output_text(out, "\"");
  output_bytes(out, entry.value, n);
  if (quote) output_text(out, "\"");
}

// One change to the old bytes: the range [begin, end) is replaced by the entry
// (a key line), or the missing entries go in at begin (end == begin, entry -1).
struct Edit {
  size_t begin;
  size_t end;
  long entry;
};

// Writes the new content: the old bytes with the edits applied, in order.
void write_content(Output* out, const FileBytes& old, const ProfileEntry* entries, size_t count,
                   const bool* placed, const Edit* edits, size_t edit_count, const char* section,
                   bool section_found) {
  size_t at = 0;
  for (size_t e = 0; e < edit_count; e++) {
    const Edit& edit = edits[e];
    output_bytes(out, old.data + at, edit.begin - at);
    at = edit.end;
    if (edit.entry >= 0) {
      output_entry(out, entries[edit.entry]);
      continue;
    }
    if (edit.begin > 0 && old.data[edit.begin - 1] != '\n') output_text(out, "\n");
    for (size_t i = 0; i < count; i++) {
      if (placed[i]) continue;
      output_entry(out, entries[i]);
      output_text(out, "\n");
    }
  }
  output_bytes(out, old.data + at, old.size - at);
  if (section_found) return;
  if (old.size > 0 && old.data[old.size - 1] != '\n') output_text(out, "\n");
  output_text(out, "[");
  output_text(out, section);
  output_text(out, "]\n");
  for (size_t i = 0; i < count; i++) {
    output_entry(out, entries[i]);
    output_text(out, "\n");
  }
}

}  // namespace

void profile_load(const char* path, ProfileText* text) {
  FileBytes file;
  if (read_file(path, &file) != ReadOk) {
    text->data = nullptr;
    text->size = 0;
    return;
  }
  text->data = file.data;
  text->size = file.size;
}

size_t profile_find(const ProfileText* text, const char* section, const char* key, char* out,
                    size_t capacity) {
  if (capacity == 0) return 0;
  out[0] = 0;
  bool in_section = false;
  Line line;
  for (size_t at = 0; next_line(text->data, text->size, at, &line); at = line.next) {
    if (line.kind == LineSection) in_section = same_name(line.name, section);
    if (line.kind != LineKey || !in_section || !same_name(line.name, key)) continue;
    // A NUL inside the value ends it, as it ends the caller's text.
    const char* nul = static_cast<const char*>(memchr(line.value.text, 0, line.value.size));
    size_t n = nul ? static_cast<size_t>(nul - line.value.text) : line.value.size;
    if (n > capacity - 1) n = capacity - 1;
    memcpy(out, line.value.text, n);
    out[n] = 0;
    return n;
  }
  return 0;
}

void profile_release(ProfileText* text) {
  heap_free(text->data);
  text->data = nullptr;
  text->size = 0;
}

size_t profile_read(const char* path, const char* section, const char* key, char* out,
                    size_t capacity) {
  ProfileText text;
  profile_load(path, &text);
  size_t n = profile_find(&text, section, key, out, capacity);
  profile_release(&text);
  return n;
}

bool profile_write(const char* path, const char* section, const ProfileEntry* entries,
                   size_t count) {
  if (!sound_name(section, "") || strchr(section, ']')) return false;
  for (size_t i = 0; i < count; i++)
    if (!sound_name(entries[i].key, "[;") || strchr(entries[i].key, '=') ||
        has_line_break(entries[i].value))
      return false;

  FileBytes old;
  ReadStatus status = read_file(path, &old);
  if (status == ReadFailed) return false;

  // One pass over the old lines: the first line of each key in a section of
  // the name, and the place after the last content line of the first such
  // section, where new keys go.
  bool* placed = static_cast<bool*>(heap_alloc(count * sizeof(bool) + 1));
  Edit* edits = static_cast<Edit*>(heap_alloc((count + 1) * sizeof(Edit)));
  if (!placed || !edits) {
    heap_free(placed);
    heap_free(edits);
    heap_free(old.data);
    return false;
  }
  for (size_t i = 0; i < count; i++) placed[i] = false;
  size_t edit_count = 0;
  bool in_section = false;
  bool section_found = false;
  bool in_first_section = false;
  size_t insert_at = 0;
  Line line;
  for (size_t at = 0; next_line(old.data, old.size, at, &line); at = line.next) {
    if (line.kind == LineSection) {
      in_section = same_name(line.name, section);
      in_first_section = in_section && !section_found;
      if (in_first_section) {
        section_found = true;
        insert_at = line.next;
      }
      continue;
    }
    if (in_first_section && line.kind != LineBlank && line.kind != LineComment)
      insert_at = line.next;
    if (line.kind != LineKey || !in_section) continue;
    for (size_t i = 0; i < count; i++) {
      if (placed[i] || !same_name(line.name, entries[i].key)) continue;
      placed[i] = true;
      edits[edit_count++] = {line.begin, line.end, static_cast<long>(i)};
      break;
    }
  }
  bool missing = false;
  for (size_t i = 0; i < count; i++) missing = missing || !placed[i];
  if (section_found && missing) {
    // Key lines come in file order; the insertion goes before the first edit
    // that does not start before it.
    size_t k = 0;
    while (k < edit_count && edits[k].begin < insert_at) k++;
    memmove(edits + k + 1, edits + k, (edit_count - k) * sizeof(Edit));
    edits[k] = {insert_at, insert_at, -1};
    edit_count++;
  }

  struct Content {
    Output* out;
    const FileBytes* old;
    bool keep_mode;
    const ProfileEntry* entries;
    size_t count;
    const bool* placed;
    const Edit* edits;
    size_t edit_count;
    const char* section;
    bool section_found;
  };
  auto write = [](int fd, void* context) {
    const Content* c = static_cast<const Content*>(context);
    c->out->fd = fd;
    c->out->failed = false;
    c->out->used = 0;
    write_content(c->out, *c->old, c->entries, c->count, c->placed, c->edits, c->edit_count, c->section,
                  c->section_found);
    output_flush(c->out);
    return !c->out->failed && (!c->keep_mode || fchmod(fd, c->old->mode) == 0);
  };
  Output* out = static_cast<Output*>(heap_alloc(sizeof(Output)));
  Content content{out, &old, status == ReadOk, entries, count, placed, edits, edit_count, section, section_found};
  // The data must be on disk before the new file becomes the settings file.
  bool ok = out && file_replace(path, 0666, /*durable=*/true, write, &content);
  heap_free(out);
  heap_free(placed);
  heap_free(edits);
  heap_free(old.data);
  return ok;
}
