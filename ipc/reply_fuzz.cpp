// Fuzz target: the reply decoder, then every read that the table, the pager and
// the export writers make of what it lets through (the export rows read string
// fields in place by their lengths); the same bytes then go through the window
// procedure as a version-1 list (sorted), whose records are validated on their
// own.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "base/columns.h"
#include "base/console_writer.h"
#include "base/run_options.h"
#include "ipc/protocol.h"
#include "ipc/reply.h"
#include "output/export.h"
#include "output/results.h"
#include "platform/files.h"
#include "platform/messaging.h"

namespace {

uint64_t read_every_field(const ResultListV2& list) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < list.item_count; i++) {
    sum += item_is_folder(&list, i);
    for (int32_t id = 0; id < kColumnCount; id++) {
      const uint8_t* field = find_item_field(&list, i, id);
      if (!field) continue;
      switch (field_encoding(__builtin_ctz(column_field_bit[id]))) {
        case FieldEncoding::String:
          for (const char16_t* t = field_text(field); *t; t++) sum += *t;  // up to the zero, as consumers read
          break;
        case FieldEncoding::U64:
          sum += field_u64(field);
          break;
        case FieldEncoding::U32:
          sum += field_u32(field);
          break;
      }
    }
  }
  return sum;
}

// Every row of every layout, into /dev/null: the CSV with every plain column.
void export_every_layout(const ResultListV2& list) {
  for (int32_t mode : {OutputCsv, OutputKfl, OutputTxt, OutputM3u}) {
    run_options_reset();
    run_options.output_mode = mode;
    for (int32_t id = 0; id < kColumnCount; id++) column_add(id);
    run_options.export_file = file_create(u"/dev/null");
    if (run_options.export_file < 0) return;
    export_prepare();
    for (uint32_t i = 0; i < list.item_count; i++) write_export_row(&list, i);
    export_finish();
  }
}

Cell sink[256];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  ResultListV2 list;
  if (decode_result_list_v2(data, static_cast<uint32_t>(size), &list)) {
    volatile uint64_t keep = read_every_field(list);
    (void)keep;
    export_every_layout(list);
  }

  // Output goes to a row buffer, so the run stays quiet and fast.
  row_buffer = sink;
  row_cursor = 0;
  console_info.width = 256;
  run_options.sort = 3;
  CopyData copy{kCopyDataReplyV1, static_cast<uint32_t>(size), data};
  reply_window_proc(1, WM_COPYDATA, 0, reinterpret_cast<int64_t>(&copy));
  Message quit;
  message_get(&quit);  // takes the quit the procedure posted
  row_buffer = nullptr;
  return 0;
}
