// The ReplyWindow's procedure: each reply list that passes the decoder gate
// is printed as a count, as rows (table or export), or through the pager.
#include "output/results.h"

#include <algorithm>

#include "base/console_writer.h"
#include "base/errors.h"
#include "base/run_decisions.h"
#include "base/run_options.h"
#include "ipc/protocol.h"
#include "ipc/reply.h"
#include "output/format.h"
#include "output/pager.h"
#include "output/render.h"
#include "platform/files.h"
#include "platform/messaging.h"

namespace {

// Only A to Z are folded; other letters compare by their UTF-16 unit.
char16_t fold_ascii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// A string that is the start of the other sorts first, because its NUL is below any other unit.
int compare_folded(const char16_t* a, const char16_t* b) {
  for (;; a++, b++) {
    char16_t x = fold_ascii(*a), y = fold_ascii(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// Comparing the path before the name differs from comparing joined paths: "/a" with "z" comes
// before "/a-b" with "c", although '-' is below '/' and "/a-b/c" would sort before "/a/z".
bool full_path_before(const ItemV1& a, const ItemV1& b) {
  int by_path = compare_folded(a.path, b.path);
  return by_path != 0 ? by_path < 0 : compare_folded(a.name, b.name) < 0;
}

// -get-result-count: the total on a line of its own, of either reply version.
void print_count(uint32_t total) {
  write_unsigned(total);
  write_text(u"\r\n");
}

void handle_list_v1(const uint8_t* block, uint32_t size) {
  ResultListV1 list;
  if (!decode_result_list_v1(block, size, &list)) return;
  // Tested before the empty-list check, so that a list without items still prints its total.
  if (run_options.get_result_count) {
    print_count(list.total_count);
    return;
  }
  if (list.item_count == 0) return;
  auto* items = static_cast<ItemV1*>(checked_alloc(sizeof(ItemV1) * list.item_count));
  // Only the first valid entries are sorted and printed, which may be fewer than item_count.
  uint32_t valid = result_list_v1_items(&list, items);
  if (run_options.sort == SortPathAscending) std::sort(items, items + valid, full_path_before);
  for (uint32_t i = 0; i < valid; i++) {
    if (!(items[i].flags & kItemV1NameAlone)) {
      write_field(items[i].path);
      write_text(kPathSeparator);
    }
    write_field(items[i].name);
    if (run_decisions.row_end == RowEndNul)
      write_text_n(u"\0", 1);
    else
      write_text(u"\r\n");
  }
  checked_free(items);
}

void handle_list_v2(const uint8_t* block, uint32_t size) {
  ResultListV2 list;
  if (!decode_result_list_v2(block, size, &list)) return;
  if (run_options.get_result_count) {
    print_count(list.total_count);
    return;
  }
  if (list.item_count == 0) return;
  if (run_decisions.pager) run_pager(&list);
  else render_rows(&list, 0, list.item_count);
}

}  // namespace

int64_t reply_window_proc(uint32_t window, uint32_t message, uint64_t wparam, int64_t lparam) {
  const auto* copy = reinterpret_cast<const CopyData*>(lparam);
  // The order of the tests matters: lparam is taken as a CopyData pointer only for WM_COPYDATA,
  // and copy->id is read only once copy is known not to be null.
  if (message != WM_COPYDATA || !copy || (copy->id != kCopyDataReplyV1 && copy->id != kCopyDataReplyV2))
    return window_default_proc(window, message, wparam, lparam);
  const auto* block = static_cast<const uint8_t*>(copy->data);
  if (copy->id == kCopyDataReplyV1) handle_list_v1(block, copy->size);
  else handle_list_v2(block, copy->size);
  // Reached even if the decoder refused the block or the list was empty, so a reply of either
  // version ends the pump.
  message_post_quit(0);
  return 1;
}
