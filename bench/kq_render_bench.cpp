// render_rows over a reply of 1,000,000 items written to /dev/null, for the
// default column and for -name -size -dm -attributes -path-column; prints
// nanoseconds per row (best of several runs) and the ratio of the two.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/columns.h"
#include "base/console_writer.h"
#include "base/run_options.h"
#include "ipc/protocol.h"
#include "ipc/reply.h"
#include "output/render.h"
#include "platform/console.h"
#include "platform/time.h"

namespace {

constexpr uint32_t kItems = 1000000;
constexpr int kRuns = 7;
constexpr uint32_t kMask =
    kFieldName | kFieldPath | kFieldFullPath | kFieldSize | kFieldDateModified | kFieldAttributes;

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_string(std::vector<uint8_t>& out, const std::string& ascii) {
  put_u32(out, static_cast<uint32_t>(ascii.size()));
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
}

// Names, folders, sizes and dates of the spread a home directory shows:
// sizes from bytes to gigabytes, modification dates over ten years.
std::vector<uint8_t> make_reply() {
  const char* folders[] = {"/home/user/projects/kestrin/src", "/home/user/Documents/letters/2021",
                           "/usr/share/doc/packages/examples", "/home/user/Pictures/holiday"};
  const char* stems[] = {"report", "main", "index_builder", "IMG_", "notes-final", "a"};
  const char* extensions[] = {".txt", ".cpp", ".h", ".jpg", ".pdf", ""};
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets;
  uint32_t base = kListV2Items + kListV2ItemSize * kItems;
  uint64_t seed = 88172645463325252ull;
  const uint64_t year2015 = 130645440000000000ull;
  const uint64_t ten_years = 3155760000000000ull;
  for (uint32_t i = 0; i < kItems; i++) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    std::string folder = folders[seed % 4];
    std::string name = std::string(stems[(seed >> 8) % 6]) + std::to_string(i) + extensions[(seed >> 16) % 6];
    uint64_t size = (seed >> 20) % 4 == 0 ? (seed >> 24) % 1000 : (seed >> 24) % (1ull << (10 + (seed >> 40) % 24));
    uint64_t modified = year2015 + (seed >> 3) % ten_years;
    offsets.push_back(base + static_cast<uint32_t>(data.size()));
    put_string(data, name);
    put_string(data, folder);
    put_string(data, folder + "/" + name);
    put_u64(data, size);
    put_u64(data, modified);
    put_u32(data, (seed >> 30) % 2 ? 0x20 : 0x21);
  }
  std::vector<uint8_t> block;
  put_u32(block, kItems);
  put_u32(block, kItems);
  put_u32(block, 0);
  put_u32(block, kMask);
  put_u32(block, 0);
  for (uint32_t offset : offsets) {
    put_u32(block, 0);
    put_u32(block, offset);
  }
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

void use_default_column() {
  run_options_reset();
  column_add(Filename);
}

void use_wide_columns() {
  run_options_reset();
  for (int32_t id : {Name, Size, DateModified, Attributes, Path}) column_add(id);
}

double ns_per_row(const ResultListV2* list) {
  auto start = std::chrono::steady_clock::now();
  render_rows(list, 0, list->item_count);
  stdout_flush();
  std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / list->item_count;
}

}  // namespace

int main() {
  // A zone with summer time, so that the local-time conversion does real work.
  setenv("TZ", "Europe/Berlin", 1);
  time_settings_changed();
  int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, 1) < 0) {
    std::perror("/dev/null");
    return 1;
  }
  close(null);
  probe_console();

  std::vector<uint8_t> block = make_reply();
  ResultListV2 list{};
  if (!decode_result_list_v2(block.data(), static_cast<uint32_t>(block.size()), &list) ||
      list.item_count != kItems) {
    std::fprintf(stderr, "the reply did not decode\n");
    return 1;
  }

  // The two layouts take turns, so that a busy spell of the machine weighs
  // on both; the best run of each counts.
  double plain = 1e300, wide = 1e300;
  for (int run = 0; run < kRuns; run++) {
    use_default_column();
    plain = std::min(plain, ns_per_row(&list));
    use_wide_columns();
    wide = std::min(wide, ns_per_row(&list));
  }

  std::fprintf(stderr, "render_rows, %u items to /dev/null, best of %d runs:\n", kItems, kRuns);
  std::fprintf(stderr, "  default column (Filename):                  %7.1f ns/row\n", plain);
  std::fprintf(stderr, "  -name -size -dm -attributes -path-column:   %7.1f ns/row\n", wide);
  std::fprintf(stderr, "  ratio: %.2f (goal: at most 4)\n", wide / plain);
  return 0;
}
