#include "output/render.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/columns.h"
#include "base/console_writer.h"
#include "base/run_decisions.h"
#include "base/run_options.h"
#include "ipc/protocol.h"
#include "ipc/reply.h"
#include "output/export.h"
#include "output/format.h"
#include "output/pager.h"
#include "platform/console.h"
#include "platform/parallel.h"
#include "platform/text.h"

namespace {

// The renderer's one text buffer. Its tail holds the formatted value of the
// column at hand; its head gathers the cells between two texts of the reply
// (separators, fill, formatted values, the line end), which then go to the
// writer in one call instead of one call per piece.
// Each thread that makes rows has its own.
thread_local char16_t line_buffer[kShortText];
// Room for the longest formatted value (a grouped 64-bit size, 26 units) and
// its terminator.
constexpr int kValueRoom = 32;
constexpr int kGatherRoom = kShortText - kValueRoom;
thread_local int gathered = 0;
// Texts from this length on go to the writer as they lie in the reply: the
// copy into the gathered cells would cost more than the call it saves.
constexpr int64_t kWrittenInPlace = 32;

char16_t* value_slot() { return line_buffer + kGatherRoom; }

void flush_gathered() {
  if (gathered > 0) write_text_n(line_buffer, gathered);
  gathered = 0;
}

void gather_repeated(int64_t count, char16_t ch) {
  while (count > 0) {
    if (gathered == kGatherRoom) flush_gathered();
    int64_t take = kGatherRoom - gathered < count ? kGatherRoom - gathered : count;
    for (int64_t i = 0; i < take; i++) line_buffer[gathered++] = ch;
    count -= take;
  }
}

void gather_text(const char16_t* text, int64_t n) {
  if (n >= kWrittenInPlace || kGatherRoom - gathered < n) flush_gathered();
  if (n >= kWrittenInPlace) {
    write_text_n(text, static_cast<int>(n));
    return;
  }
  for (int64_t i = 0; i < n; i++) line_buffer[gathered++] = text[i];
}

// A value text, of at most n units with a NUL at n, as gather_text, but on
// a terminal its CR and LF show as '?', so that a name with a line break
// stays on its row. It ends at its first NUL, which the copy into the
// gathered cells (or the writer) finds, so that a text of the reply is read
// once. Returns its length.
int64_t gather_value_text(const char16_t* text, int64_t n) {
  if (n >= kWrittenInPlace || kGatherRoom - gathered < n) {
    flush_gathered();
    if (n >= kWrittenInPlace) return write_field_to_nul(text, static_cast<int>(n));
  }
  bool shown = !console_info.redirected;
  int64_t i = 0;
  for (; i < n && text[i] != 0; i++) {
    char16_t c = text[i];
    line_buffer[gathered++] = shown && (c == u'\r' || c == u'\n') ? u'?' : c;
  }
  return i;
}

bool is_highlighted(int32_t id) {
  return id == HighlightedFilename || id == HighlightedName || id == HighlightedPath;
}

bool is_date(int32_t id) {
  return id == DateCreated || id == DateModified || id == DateAccessed || id == DateRun ||
         id == DateRecentlyChanged;
}

constexpr char16_t kFolderSize[] = u"<DIR>";

// The value text of a column: the field's own text for the text columns, else
// the formatted value in value_slot.
const char16_t* value_text(const ResultListV2* list, uint32_t index, int32_t id,
                           const uint8_t* field) {
  if (id == Size) {
    uint64_t bytes = field_u64(field);
    if (bytes == kNoValue && item_is_folder(list, index)) return kFolderSize;
    format_size(value_slot(), bytes);
  } else if (is_date(id)) {
    format_date(value_slot(), field_u64(field));
  } else if (id == Attributes) {
    format_attributes(value_slot(), field_u32(field));
  } else if (id == RunCount) {
    format_grouped(value_slot(), field_u32(field));
  } else {
    return field_text(field);
  }
  return value_slot();
}

// An empty value (a size the engine does not know) gets spaces: zeros alone
// would read as a size of 0.
char16_t fill_character(int32_t id, const char16_t* text) {
  if (run_options.digit_grouping == 1 || text[0] == 0) return u' ';
  if (id == Size && run_options.size_leading_zero == 1) return u'0';
  if (id == RunCount && run_options.run_count_leading_zero == 1) return u'0';
  return u' ';
}

void render_line(const ResultListV2* list, uint32_t index) {
  bool paged = pager_running();
  if (paged) pager_row_start();
  // Cells written so far, and cells the columns so far would take if every
  // value fitted its width; the difference is excess pushed to the right.
  int64_t written = 0, target = 0;
  const ColumnList& columns = run_options.columns;
  const uint8_t* fields[kColumnCount];
  find_item_fields(list, index, fields);
  for (int j = 0; j < columns.count; j++) {
    int32_t id = columns.ids[j];
    if (j != 0) {
      gather_repeated(1, u' ');
      written++, target++;
    }
    if (id < 0 || id >= kColumnCount) continue;
    const uint8_t* field = fields[id];
    if (!field) continue;
    bool coloured = console_info.redirected == 0 && run_options.column_color_set[id] == 1;
    if (coloured) {
      flush_gathered();
      set_text_attribute(run_options.column_colors[id]);
      column_color_active = 1;
      active_column_color = run_options.column_colors[id];
    }
    const char16_t* text = value_text(list, index, id, field);
    bool marked = is_highlighted(id);
    bool right = right_aligned[id] == 1 && text[0] != u'<';
    // The length of a text of the reply, written as it lies there and
    // aligned to the left, is learnt as it is written.
    bool measured_in_writing = !marked && !right && text == field_text(field);
    int64_t length = 0;
    if (marked)
      length = display_length(text);
    else if (!measured_in_writing)
      length = static_cast<int64_t>(text_length(text));
    int64_t width = run_options.column_widths[id];
    bool last = j == columns.count - 1;
    if (right && target + width > written + length) {
      int64_t fill = target + width - written - length;
      gather_repeated(fill, fill_character(id, text));
      written += fill;
    }
    if (marked) {
      flush_gathered();
      write_marked(text);
    } else {
      // A text measured already ends at length, one of the reply at its field's end.
      length = gather_value_text(text, measured_in_writing ? field_u32(field) : length);
    }
    if (!right && !last && target + width > written + length) {
      int64_t fill = target + width - written - length;
      gather_repeated(fill, u' ');
      written += fill;
    }
    target += width;
    written += length;
    if (coloured) {
      flush_gathered();
      set_text_attribute(console_info.default_attribute);
      column_color_active = 0;
    }
  }
  // The pager draws each row in place, without a line end.
  if (!paged) {
    if (run_decisions.row_end == RowEndNul)
      gather_text(u"\0", 1);
    else
      gather_text(u"\r\n", 2);
  }
  flush_gathered();
  if (paged) pager_row_flush();
}

// Long lists for redirected output are made on several threads, each making
// a part of kRowsPerPart rows into memory, while this one writes the parts
// out in order. At most kPartsAhead parts per maker wait to be written, so a
// slow reader does not make the whole output pile up in memory.
constexpr uint32_t kRowsPerPart = 4096;
constexpr unsigned kMostMakers = 8;
constexpr size_t kPartsAhead = 2;

// True when every row can be made apart from the others: redirected UTF-8
// output (no pager, no colours, no shared converter), and no column whose
// value needs state of the run's (dates use a cache of the local time's
// offsets; highlighted texts switch the text attribute).
bool rows_side_by_side(uint32_t rows) {
  if (rows < 2 * kRowsPerPart || !console_info.redirected || pager_running() || row_buffer ||
      !console_charset_is_utf8())
    return false;
  if (worker_count() < 2) return false;
  const ColumnList& columns = run_options.columns;
  for (int j = 0; j < columns.count; j++)
    if (is_date(columns.ids[j]) || is_highlighted(columns.ids[j])) return false;
  return true;
}

struct RowParts {
  const ResultListV2* list;
  uint32_t first, end;
  size_t count;                // parts
  size_t ahead;                // parts that may be made before they are written
  std::vector<std::string> bytes;
  std::vector<char> made;      // per part, under lock
  // Buffers of parts written out, kept for later parts, under lock: freeing
  // and mapping memory anew would stop every thread for the system's
  // clean-up of the mappings.
  std::vector<std::string> spare;
  size_t next = 0;             // the next part to make, under lock
  size_t written = 0;          // parts written out, under lock
  std::mutex lock;
  std::condition_variable changed;
};

// One capture for all of a maker's parts, so that its buffer is had once:
// each part's rows are flushed into `into`, whose bytes then go to the part.
void make_parts(RowParts* parts) {
  std::string into;
  stdout_capture_begin(&into);
  for (;;) {
    size_t k;
    {
      std::unique_lock<std::mutex> hold(parts->lock);
      parts->changed.wait(hold, [&] { return parts->next >= parts->count || parts->next < parts->written + parts->ahead; });
      if (parts->next >= parts->count) break;
      k = parts->next++;
      if (!parts->spare.empty()) {
        into.swap(parts->spare.back());
        parts->spare.pop_back();
      }
    }
    uint32_t begin = parts->first + static_cast<uint32_t>(k) * kRowsPerPart;
    uint32_t end = parts->end - begin > kRowsPerPart ? begin + kRowsPerPart : parts->end;
    for (uint32_t index = begin; index < end; index++) render_line(parts->list, index);
    stdout_flush();
    {
      std::lock_guard<std::mutex> hold(parts->lock);
      parts->bytes[k].swap(into);
      parts->made[k] = 1;
    }
    parts->changed.notify_all();
  }
  stdout_capture_end();
}

void render_rows_side_by_side(const ResultListV2* list, uint32_t first, uint32_t end) {
  RowParts parts;
  parts.list = list;
  parts.first = first;
  parts.end = end;
  parts.count = (end - first + kRowsPerPart - 1) / kRowsPerPart;
  unsigned makers = std::min(kMostMakers, worker_count());
  parts.ahead = kPartsAhead * makers;
  parts.bytes.resize(parts.count);
  parts.made.assign(parts.count, 0);
  std::vector<std::thread> threads;
  for (unsigned m = 0; m < makers; m++) {
    try {
      threads.emplace_back(make_parts, &parts);
    } catch (const std::system_error&) {
      break;  // the system has no more threads to give: the ones there are do the work
    }
  }
  if (threads.empty()) {
    for (uint32_t index = first; index < end; index++) render_line(list, index);
    return;
  }
  for (size_t k = 0; k < parts.count; k++) {
    {
      std::unique_lock<std::mutex> hold(parts.lock);
      parts.changed.wait(hold, [&] { return parts.made[k] != 0; });
    }
    stdout_write_captured(parts.bytes[k]);
    {
      std::lock_guard<std::mutex> hold(parts.lock);
      parts.bytes[k].clear();
      parts.spare.push_back(std::move(parts.bytes[k]));
      parts.written = k + 1;
    }
    parts.changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace

void render_rows(const ResultListV2* list, uint32_t first, uint32_t count) {
  uint32_t end = first + count;
  if (end < first || end > list->item_count) end = list->item_count;
  int32_t mode = run_options.output_mode;
  bool exporting = mode >= OutputCsv && mode <= OutputM3u8;
  if (!exporting && end > first && rows_side_by_side(end - first)) {
    render_rows_side_by_side(list, first, end);
    return;
  }
  for (uint32_t index = first; index < end; index++) {
    if (exporting)
      write_export_row(list, index);
    else
      render_line(list, index);
  }
}
