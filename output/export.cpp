// Export writers: the five layouts, the 64 KiB buffer in front of the export
// file and the conversion of UTF-16 texts to the file's code page.
#include "output/export.h"

#include <cstring>

#include "base/columns.h"
#include "base/console_writer.h"
#include "base/errors.h"
#include "base/run_decisions.h"
#include "base/run_options.h"
#include "ipc/protocol.h"
#include "ipc/reply.h"
#include "output/format.h"
#include "platform/files.h"
#include "platform/text.h"

// Converted bytes waiting for the export file; exists from export_prepare to
// export_finish, and only while a file is open.
static uint8_t* export_buffer = nullptr;
static uint32_t export_used = 0;  // write position; free bytes = size - used

// Texts whose conversion, terminator included, takes fewer bytes than this
// are converted here, without a heap block.
static char conversion_buffer[kShortText];

static void write_failed() { fatal_error(ErrorWriteOutputFile); }

static void write_to_file(const void* bytes, size_t n) {
  if (!file_write_all(run_options.export_file, bytes, n)) write_failed();
}

void export_flush() {
  if (run_options.export_file < 0 || export_used == 0) return;
  uint32_t n = export_used;
  export_used = 0;
  write_to_file(export_buffer, n);
}

// Puts n converted bytes behind what the buffer holds. A block that does not
// fit flushes the buffer first; one of a whole buffer or more goes straight to
// the file so that it is never split.
static void export_put_bytes(const char* bytes, size_t n) {
  if (export_buffer && n <= kExportBufferSize - export_used) {
    memcpy(export_buffer + export_used, bytes, n);
    export_used += static_cast<uint32_t>(n);
    return;
  }
  export_flush();
  if (n >= static_cast<size_t>(kExportBufferSize) || !export_buffer) {
    write_to_file(bytes, n);
    return;
  }
  memcpy(export_buffer, bytes, n);
  export_used = static_cast<uint32_t>(n);
}

static size_t convert(const char16_t* text, size_t units, char* out, size_t capacity) {
  if (run_options.output_mode == OutputM3u) return utf16_to_cp1252(text, units, out, capacity);
  return utf16_to_utf8(text, units, out, capacity);
}

// Converts units code units of text into the layout's code page (heap block
// for a long text) and puts the bytes behind the buffered ones.
static void put_converted(const char16_t* text, size_t units) {
  if (units == 0) return;
  size_t needed = convert(text, units, conversion_buffer, size_t{kShortText} - 1);
  if (needed < size_t{kShortText} - 1) {
    export_put_bytes(conversion_buffer, needed);
    return;
  }
  char* block = static_cast<char*>(checked_alloc(needed + 1));
  convert(text, units, block, needed + 1);
  export_put_bytes(block, needed);
  checked_free(block);
}

constexpr size_t kToTerminator = ~static_cast<size_t>(0);

// Narrows the ASCII prefix of text, at most limit units, into out; stops at
// the terminator or the first unit that is not ASCII. With the text known to
// hold limit units, whole blocks of units are read at a time. Inlined into
// the row writers, where it is most of the work.
[[gnu::always_inline]] static inline size_t narrow_ascii(const char16_t* text, size_t limit, bool bounded, uint8_t* out) {
  size_t i = 0;
  if (bounded && limit >= kAsciiBlockUnits) {
    while (i + kAsciiBlockUnits <= limit &&
           narrow_ascii_block(text + i, reinterpret_cast<char*>(out + i), '\0'))
      i += kAsciiBlockUnits;
    // The last units as the block that ends them.
    if (i + kAsciiBlockUnits > limit && narrow_ascii_tail(text, reinterpret_cast<char*>(out), limit, '\0'))
      return limit;
  }
  for (; i < limit; i++) {
    char16_t c = text[i];
    if (static_cast<uint16_t>(c - 1) >= 0x7F) break;  // the terminator or not ASCII
    out[i] = static_cast<uint8_t>(c);
  }
  return i;
}

// Writes text up to its terminator, or up to units code units if it holds no
// terminator before them, to the export file. Both code pages keep ASCII as it
// is, so an ASCII text that fits the free part of the buffer is narrowed
// straight into it: that is nearly every file name, and it spares the
// conversion and the copy.
static void put_text(const char16_t* text, size_t units) {
  if (export_buffer) {
    size_t room = kExportBufferSize - export_used;
    size_t limit = units < room ? units : room;
    size_t i = narrow_ascii(text, limit, units != kToTerminator, export_buffer + export_used);
    if (i == units || (i < limit && text[i] == 0)) {
      export_used += static_cast<uint32_t>(i);
      return;
    }
  }
  size_t length = 0;
  while (length < units && text[length]) length++;
  put_converted(text, length);
}

// A piece of a text, without a terminator inside it, to the file or the console.
static void export_write_units(const char16_t* text, size_t units) {
  if (run_options.export_file < 0)
    write_text_n(text, static_cast<int>(units));
  else
    put_text(text, units);
}

// A piece of a field of the reply: on the console a terminal shows its line
// breaks as '?'.
static void export_write_field_units(const char16_t* text, size_t units) {
  if (run_options.export_file < 0)
    write_field_n(text, static_cast<int>(units));
  else
    put_text(text, units);
}

void export_write_text(const char16_t* text) {
  if (run_options.export_file < 0)
    write_text(text);
  else
    put_text(text, kToTerminator);
}

// A short ASCII piece of the layout (separator, quote, line end): the same
// bytes in every code page.
static inline void write_ascii(const char16_t* text, const char* bytes, uint32_t n) {
  if (export_buffer && n <= kExportBufferSize - export_used) {
    memcpy(export_buffer + export_used, bytes, n);
    export_used += n;
  } else {
    export_write_units(text, n);
  }
}

// A row on standard output ends with NUL under -0; an export file keeps its line ends.
static void write_line_end() {
  if (run_decisions.row_end == RowEndNul && run_options.export_file < 0)
    write_ascii(u"\0", "\0", 1);
  else
    write_ascii(u"\r\n", "\r\n", 2);
}
static void write_comma() { write_ascii(u",", ",", 1); }
static void write_quote() { write_ascii(u"\"", "\"", 1); }

void export_write_quoted(const char16_t* text) {
  write_quote();
  // Each piece ends just after a quote, which is then written once more; a
  // quote is never half of a surrogate pair, so no character is split.
  const char16_t* piece = text;
  const char16_t* p = text;
  for (; *p; p++) {
    if (*p != u'"') continue;
    export_write_field_units(piece, static_cast<size_t>(p - piece) + 1);
    write_quote();
    piece = p + 1;
  }
  export_write_field_units(piece, static_cast<size_t>(p - piece));
  write_quote();
}

// A string field of the reply: read up to its terminator, which the decoder
// found within the field's length.
static void write_field_text(const uint8_t* field) {
  if (run_options.export_file < 0)
    write_field_to_nul(field_text(field), static_cast<int>(field_u32(field)));
  else
    put_text(field_text(field), field_u32(field));
}

// A string field of the reply in double quotes. The common case, an ASCII
// text without a quote that fits the buffer with its quotes, is narrowed
// straight into place.
static void write_field_quoted(const uint8_t* field) {
  const char16_t* text = field_text(field);
  if (export_buffer) {
    size_t units = field_u32(field);
    uint8_t* out = export_buffer + export_used;
    if (units + 2 <= kExportBufferSize - export_used &&
        narrow_ascii(text, units, true, out + 1) == units && !memchr(out + 1, '"', units)) {
      out[0] = '"';
      out[units + 1] = '"';
      export_used += static_cast<uint32_t>(units + 2);
      return;
    }
  }
  export_write_quoted(text);
}

static void write_decimal(uint64_t value) {
  char16_t text[kShortText];
  format_decimal(text, value);
  export_write_text(text);
}

void export_prepare() {
  plain_columns();
  if (run_options.export_file >= 0) {
    export_buffer = static_cast<uint8_t*>(checked_alloc(kExportBufferSize));
    export_used = 0;
  }
  ColumnList& columns = run_options.columns;
  switch (run_options.output_mode) {
    case OutputCsv:
      for (int i = 0; i < columns.count; i++) {
        if (i > 0) write_comma();
        export_write_text(display_names[columns.ids[i]]);
      }
      write_line_end();
      break;
    case OutputKfl: {
      bool size = column_find(Size) >= 0;
      bool created = column_find(DateCreated) >= 0;
      bool modified = column_find(DateModified) >= 0;
      bool attributes = column_find(Attributes) >= 0;
      columns.count = 0;
      column_add(Filename);
      if (size) column_add(Size);
      if (modified) column_add(DateModified);
      if (created) column_add(DateCreated);
      if (attributes) column_add(Attributes);
      export_write_text(u"Filename,Size,Date Modified,Date Created,Attributes\r\n");
      break;
    }
    case OutputTxt:
    case OutputM3u:
    case OutputM3u8:
      columns.count = 0;
      column_add(Filename);
      break;
    default:
      break;
  }
}

static void write_csv_field(const ResultListV2* list, uint32_t index, int32_t id) {
  const uint8_t* field = find_item_field(list, index, id);
  if (!field) return;
  char16_t text[kShortText];
  switch (id) {
    case Filename:
    case Name:
    case Path:
    case Extension:
    case FileListFilename:
      write_field_quoted(field);
      return;
    case Size: {
      // All ones is no value, for files as well as folders.
      uint64_t size = field_u64(field);
      if (size != kNoValue) write_decimal(size);
      return;
    }
    case DateCreated:
    case DateModified:
    case DateAccessed:
    case DateRun:
    case DateRecentlyChanged:
      format_date(text, field_u64(field));
      export_write_text(text);
      return;
    case Attributes:
      format_attributes(text, field_u32(field));
      export_write_text(text);
      return;
    case RunCount:
      write_decimal(field_u32(field));
      return;
    default:
      return;
  }
}

// A 64-bit KFL field: the plain decimal, nothing when absent or all ones.
static void write_kfl_number(const ResultListV2* list, uint32_t index, int32_t id) {
  write_comma();
  const uint8_t* field = find_item_field(list, index, id);
  if (!field) return;
  uint64_t value = field_u64(field);
  if (value != kNoValue) write_decimal(value);
}

static void write_kfl_row(const ResultListV2* list, uint32_t index) {
  const uint8_t* name = find_item_field(list, index, Filename);
  if (name) write_field_quoted(name);
  write_kfl_number(list, index, Size);
  write_kfl_number(list, index, DateModified);
  write_kfl_number(list, index, DateCreated);
  write_comma();
  const uint8_t* attributes = find_item_field(list, index, Attributes);
  if (attributes)
    write_decimal(field_u32(attributes));
  else
    export_write_text(item_is_folder(list, index) ? u"16" : u"0");
  write_line_end();
}

// The full path and a line end. The common case, an ASCII path that fits the
// buffer together with its line end, is written in one go: it is what an
// export of millions of rows spends its time on.
static void write_path_row(const ResultListV2* list, uint32_t index) {
  const uint8_t* name = find_item_field(list, index, Filename);
  if (name && export_buffer) {
    size_t units = field_u32(name);
    const char16_t* text = field_text(name);
    uint8_t* out = export_buffer + export_used;
    if (units + 2 <= kExportBufferSize - export_used && narrow_ascii(text, units, true, out) == units) {
      out[units] = '\r';
      out[units + 1] = '\n';
      export_used += static_cast<uint32_t>(units + 2);
      return;
    }
  }
  if (name) write_field_text(name);
  write_line_end();
}

void write_export_row(const ResultListV2* list, uint32_t index) {
  switch (run_options.output_mode) {
    case OutputCsv: {
      const ColumnList& columns = run_options.columns;
      for (int i = 0; i < columns.count; i++) {
        if (i > 0) write_comma();
        write_csv_field(list, index, columns.ids[i]);
      }
      write_line_end();
      return;
    }
    case OutputKfl:
      write_kfl_row(list, index);
      return;
    case OutputTxt:
    case OutputM3u:
    case OutputM3u8:
      write_path_row(list, index);
      return;
    default:
      return;
  }
}

void export_finish() {
  export_flush();
  if (export_buffer) checked_free(export_buffer);
  export_buffer = nullptr;
  export_used = 0;
  if (run_options.export_file < 0) return;
  int fd = run_options.export_file;
  run_options.export_file = -1;
  if (!file_close(fd)) write_failed();
}
