// SearchText and FilterText: reserved once at full size, filled by bounded writes.
#include "base/search_text.h"

#include "base/errors.h"
#include "base/bounded_text.h"

char16_t* search_text = nullptr;
char16_t* search_pos = nullptr;
char16_t* filter_text = nullptr;

namespace {

// The walk writes a unit only below this, so the terminator always fits.
inline char16_t* search_limit() { return search_text + (kSearchCapacity - 1); }

// The two buffers every run reserves are the program's own storage: heap
// blocks this large would be mapped and unmapped again on every run, and
// only the pages a text reaches are ever touched.
char16_t reserved[2][kSearchCapacity];

char16_t* new_buffer() {
  return static_cast<char16_t*>(checked_alloc(kSearchCapacity * sizeof(char16_t)));
}

void free_buffer(char16_t* buffer) {
  if (buffer && buffer != reserved[0] && buffer != reserved[1]) checked_free(buffer);
}

}  // namespace

void search_buffers_reserve() {
  search_text = reserved[0];
  filter_text = reserved[1];
  filter_text[0] = 0;
  search_pos = search_text;
}

void search_append(const char16_t* text) {
  char16_t* limit = search_limit();
  if (search_pos != search_text && search_pos < limit) *search_pos++ = u' ';
  while (*text && search_pos < limit) *search_pos++ = *text++;
}

void filter_append(const char16_t* text) {
  if (filter_text[0]) append_bounded(filter_text, kSearchCapacity, u" ");
  append_bounded(filter_text, kSearchCapacity, text);
}

void search_terminate() { *search_pos = 0; }

void merge_filter_text() {
  char16_t* merged = new_buffer();
  merged[0] = 0;
  append_bounded(merged, kSearchCapacity, u"<");
  append_bounded(merged, kSearchCapacity, filter_text);
  append_bounded(merged, kSearchCapacity, u"><");
  append_bounded(merged, kSearchCapacity, search_text);
  append_bounded(merged, kSearchCapacity, u">");
  free_buffer(search_text);
  search_text = merged;
  // search_pos keeps meaning "end of SearchText" for anyone reading it later.
  search_pos = merged;
  while (*search_pos) search_pos++;
}

void search_buffers_free() {
  free_buffer(search_text);
  free_buffer(filter_text);
  search_text = search_pos = filter_text = nullptr;
}
