#include "output/export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "base/columns.h"
#include "base/run_options.h"
#include "ipc/protocol.h"
#include "ipc/reply.h"
#include "platform/files.h"
#include "platform/heap.h"

namespace {

// One field value of a reply item: a text, or a number whose width the mask
// bit decides.
using Value = std::variant<std::u16string, uint64_t>;

struct Item {
  uint32_t flags;
  std::vector<Value> values;  // one per bit of the list's mask, ascending
};

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void append_bytes(std::vector<uint8_t>& out, uint64_t v, int n) {
  for (int i = 0; i < n; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A ResultListV2 block laid out byte by byte as the engine sends it.
std::vector<uint8_t> build_list(uint32_t mask, const std::vector<Item>& items) {
  std::vector<uint8_t> out(kListV2Items + kListV2ItemSize * items.size(), 0);
  put32(out, kListV2TotalCount, static_cast<uint32_t>(items.size()));
  put32(out, kListV2ItemCount, static_cast<uint32_t>(items.size()));
  put32(out, kListV2FieldMask, mask);
  for (size_t i = 0; i < items.size(); i++) {
    size_t record = kListV2Items + kListV2ItemSize * i;
    put32(out, record, items[i].flags);
    put32(out, record + 4, static_cast<uint32_t>(out.size()));
    size_t next = 0;
    for (int bit = 0; bit < 16; bit++) {
      if (!(mask & (1u << bit))) continue;
      const Value& value = items[i].values.at(next++);
      switch (field_encoding(bit)) {
        case FieldEncoding::String: {
          const std::u16string& text = std::get<std::u16string>(value);
          append_bytes(out, text.size(), 4);
          for (char16_t unit : text) append_bytes(out, unit, 2);
          append_bytes(out, 0, 2);
          break;
        }
        case FieldEncoding::U64:
          append_bytes(out, std::get<uint64_t>(value), 8);
          break;
        case FieldEncoding::U32:
          append_bytes(out, std::get<uint64_t>(value), 4);
          break;
      }
    }
  }
  return out;
}

struct List {
  std::vector<uint8_t> bytes;
  ResultListV2 list;
};

List make_list(uint32_t mask, const std::vector<Item>& items) {
  List l{build_list(mask, items), {}};
  EXPECT_TRUE(decode_result_list_v2(l.bytes.data(), static_cast<uint32_t>(l.bytes.size()), &l.list));
  EXPECT_EQ(l.list.item_count, items.size());
  return l;
}

std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void set_columns(const std::vector<int32_t>& ids) {
  run_options.columns.count = 0;
  for (int32_t id : ids) column_add(id);
}

std::vector<int32_t> columns() {
  return std::vector<int32_t>(run_options.columns.ids,
                              run_options.columns.ids + run_options.columns.count);
}

// The worked example: the file /Data/a,b.txt and the folder /Data.
constexpr uint64_t kFileModified = 132078014440000000ull;
constexpr uint64_t kFileCreated = 131959953300000000ull;
constexpr uint64_t kFolderModified = 132077412000000000ull;
constexpr uint64_t kFolderCreated = 131858784000000000ull;

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_options_reset();
    directory_ = std::filesystem::path(::testing::TempDir()) /
                 ("kq-export-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
    path_ = directory_ / "out";
  }
  void TearDown() override {
    if (run_options.export_file >= 0) file_close(run_options.export_file);
    run_options.export_file = -1;
    std::filesystem::remove_all(directory_);
  }

  // Opens the export file as the export switch would.
  void open_export(int32_t mode) {
    run_options.output_mode = mode;
    run_options.export_file = file_create(widen(path_.string()).c_str());
    ASSERT_GE(run_options.export_file, 0);
  }

  // A whole export run: prepare, every row, finish; returns the file's bytes.
  std::string export_all(int32_t mode, const List& l) {
    open_export(mode);
    export_prepare();
    for (uint32_t i = 0; i < l.list.item_count; i++) write_export_row(&l.list, i);
    export_finish();
    return read_file(path_);
  }

  std::filesystem::path directory_;
  std::filesystem::path path_;
};

TEST_F(ExportTest, WorkedExampleByteForByte) {
  const uint32_t all = kFieldFullPath | kFieldSize | kFieldDateCreated | kFieldDateModified | kFieldAttributes;
  const std::vector<Item> all_items = {
      {0, {u"/Data/a,b.txt", 1234567ull, kFileCreated, kFileModified, 32ull}},
      {kItemV2Folder, {u"/Data", kNoValue, kFolderCreated, kFolderModified, 16ull}},
  };
  const std::vector<Item> names_only = {{0, {u"/Data/a,b.txt"}}, {kItemV2Folder, {u"/Data"}}};
  struct Row {
    const char* name;
    int32_t mode;
    std::vector<int32_t> columns;
    uint32_t mask;
    const std::vector<Item>* items;
    const char* expected;
  };
  const Row rows[] = {
      {"csv", OutputCsv, {Filename, Size, DateModified, Attributes},
       kFieldFullPath | kFieldSize | kFieldDateModified | kFieldAttributes, nullptr,
       "Filename,Size,Date Modified,Attributes\r\n"
       "\"/Data/a,b.txt\",1234567,2019-07-17T01:44:04Z,A\r\n"
       "\"/Data\",,2019-07-16T09:00:00Z,D\r\n"},
      {"kfl all fields", OutputKfl, {Filename, Size, DateModified, DateCreated, Attributes}, all, &all_items,
       "Filename,Size,Date Modified,Date Created,Attributes\r\n"
       "\"/Data/a,b.txt\",1234567,132078014440000000,131959953300000000,32\r\n"
       "\"/Data\",,132077412000000000,131858784000000000,16\r\n"},
      {"kfl no fields", OutputKfl, {Filename}, kFieldFullPath, &names_only,
       "Filename,Size,Date Modified,Date Created,Attributes\r\n"
       "\"/Data/a,b.txt\",,,,0\r\n"
       "\"/Data\",,,,16\r\n"},
      {"txt", OutputTxt, {Filename}, kFieldFullPath, &names_only, "/Data/a,b.txt\r\n/Data\r\n"},
      {"m3u", OutputM3u, {Filename}, kFieldFullPath, &names_only, "/Data/a,b.txt\r\n/Data\r\n"},
      {"m3u8", OutputM3u8, {Filename}, kFieldFullPath, &names_only, "/Data/a,b.txt\r\n/Data\r\n"},
  };
  const std::vector<Item> csv_items = {
      {0, {u"/Data/a,b.txt", 1234567ull, kFileModified, 32ull}},
      {kItemV2Folder, {u"/Data", kNoValue, kFolderModified, 16ull}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run_options_reset();
    run_options.date_format = 3;
    set_columns(row.columns);
    List l = make_list(row.mask, row.items ? *row.items : csv_items);
    EXPECT_EQ(export_all(row.mode, l), row.expected);
  }
}

TEST_F(ExportTest, PrepareRebuildsColumnsForEachLayout) {
  struct Row {
    const char* name;
    int32_t mode;
    std::vector<int32_t> before;
    std::vector<int32_t> after;
    const char* header;
  };
  const Row rows[] = {
      // Highlighted variants turn plain; the header keeps the list's order.
      {"csv", OutputCsv, {HighlightedName, Size, HighlightedFilename}, {Name, Size, Filename},
       "Name,Size,Filename\r\n"},
      {"csv size only", OutputCsv, {Size, Filename}, {Size, Filename}, "Size,Filename\r\n"},
      // KFL keeps only its four fields, in its own order behind Filename.
      {"kfl", OutputKfl, {Attributes, Name, DateCreated, RunCount, DateModified, Size},
       {Filename, Size, DateModified, DateCreated, Attributes},
       "Filename,Size,Date Modified,Date Created,Attributes\r\n"},
      {"kfl some", OutputKfl, {HighlightedName, RunCount, Size}, {Filename, Size},
       "Filename,Size,Date Modified,Date Created,Attributes\r\n"},
      {"txt", OutputTxt, {Size, DateModified, HighlightedPath}, {Filename}, ""},
      {"m3u", OutputM3u, {Name}, {Filename}, ""},
      {"m3u8", OutputM3u8, {Path, Filename}, {Filename}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run_options_reset();
    set_columns(row.before);
    open_export(row.mode);
    export_prepare();
    EXPECT_EQ(columns(), row.after);
    export_finish();
    EXPECT_EQ(run_options.export_file, -1);
    EXPECT_EQ(read_file(path_), row.header);
  }
}

TEST_F(ExportTest, CsvFieldsAndQuoting) {
  set_columns({Name, Path, Extension, FileListFilename, Size, RunCount, DateRun, Attributes, Filename});
  run_options.date_format = 2;
  const uint32_t mask = kFieldName | kFieldPath | kFieldExtension | kFieldSize | kFieldFileListName |
                        kFieldRunCount | kFieldDateRun;  // no attributes, no full path
  List l = make_list(mask, {
      {0, {u"say \"hi\"", u"a,b", u"\r\n", 0ull, u"\"\"", 7ull, 5ull}},
      // A size of all ones is no value for a file too; the run count is a
      // plain 32-bit decimal without grouping.
      {0, {u"", u"p", u"x", kNoValue, u"l", 4294967295ull, kNoValue}},
      {kItemV2Folder, {u"d", u"q", u"", 1234567ull, u"", 1000ull, 0ull}},
  });
  EXPECT_EQ(export_all(OutputCsv, l),
            "Name,Path,Extension,File List Filename,Size,Run Count,Date Run,Attributes,Filename\r\n"
            "\"say \"\"hi\"\"\",\"a,b\",\"\r\n\",\"\"\"\"\"\",0,7,5,,\r\n"
            "\"\",\"p\",\"x\",\"l\",,4294967295,,,\r\n"
            "\"d\",\"q\",\"\",\"\",1234567,1000,0,,\r\n");
}

TEST_F(ExportTest, CodePagesOfTheLayouts) {
  // e-acute, the euro sign, omega (not in Windows-1252), a character outside
  // the basic plane, and the escape of the invalid byte 0xFF. The second item
  // adds 300 e-acutes: more than the fixed conversion buffer holds in either
  // code page, so it is converted in a heap block and still written whole.
  const std::u16string name = u"/\u00e9\u20ac\u03a9\U0001F600\xdcff";
  const std::string utf8 = "/\xc3\xa9\xe2\x82\xac\xce\xa9\xf0\x9f\x98\x80\xff";
  const std::u16string run(300, u'\u00e9');
  std::string run_utf8;
  for (int i = 0; i < 300; i++) run_utf8 += "\xc3\xa9";
  const std::string lines[] = {utf8, utf8 + run_utf8};
  auto layout = [&](const std::string& header, const std::string& before, const std::string& after) {
    std::string out = header;
    for (const std::string& line : lines) out += before + line + after + "\r\n";
    return out;
  };
  struct Row {
    const char* name;
    int32_t mode;
    std::string expected;
  };
  const Row rows[] = {
      {"txt", OutputTxt, layout("", "", "")},
      {"m3u8", OutputM3u8, layout("", "", "")},
      {"csv", OutputCsv, layout("Filename\r\n", "\"", "\"")},
      {"kfl", OutputKfl, layout("Filename,Size,Date Modified,Date Created,Attributes\r\n", "\"", "\",,,,0")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run_options_reset();
    set_columns({Filename});
    List l = make_list(kFieldFullPath, {{0, {name}}, {0, {name + run}}});
    EXPECT_EQ(export_all(row.mode, l), row.expected);
  }
  // Windows-1252: the euro sign is 0x80; what it lacks becomes one '?' per character.
  run_options_reset();
  const std::u16string m3u_name = u"/\u00e9\u20ac\u03a9\U0001F600x";
  List l = make_list(kFieldFullPath, {{0, {m3u_name}}, {0, {m3u_name + run}}});
  EXPECT_EQ(export_all(OutputM3u, l), "/\xe9\x80??x\r\n/\xe9\x80??x" + std::string(300, '\xe9') + "\r\n");
}

// ASCII is narrowed many units at a time; a character of any other kind, a
// quote, or a terminator inside the field, at any place of a long name must
// still come out right, bare and quoted.
TEST_F(ExportTest, SpecialCharacterAtEveryPlaceOfALongName) {
  struct Kind {
    const char* name;
    std::u16string units;
    std::string bytes;
  };
  const Kind kinds[] = {
      {"latin", u"\u00e9", "\xc3\xa9"},
      {"euro", u"\u20ac", "\xe2\x82\xac"},
      {"replacement", u"\ufffd", "\xef\xbf\xbd"},
      {"escaped byte", u"\xdc80", "\x80"},
      {"pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"delete", u"\u007f", "\x7f"},
      {"quote", u"\"", "\""},
      {"terminator", std::u16string(1, u'\0'), ""},
  };
  const std::string ascii = "/0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";  // 47 units
  for (const Kind& kind : kinds) {
    std::vector<Item> items;
    std::string txt;
    std::string csv = "Filename\r\n";
    for (size_t at = 0; at <= ascii.size(); at++) {
      items.push_back({0, {widen(ascii.substr(0, at)) + kind.units + widen(ascii.substr(at))}});
      // A terminator ends the text where it stands.
      std::string head = ascii.substr(0, at);
      std::string tail = kind.units[0] ? ascii.substr(at) : "";
      txt += head + kind.bytes + tail + "\r\n";
      csv += "\"" + head + (kind.bytes == "\"" ? "\"\"" : kind.bytes) + tail + "\"\r\n";
    }
    SCOPED_TRACE(kind.name);
    run_options_reset();
    set_columns({Filename});
    List l = make_list(kFieldFullPath, items);
    EXPECT_EQ(export_all(OutputTxt, l), txt);
    EXPECT_EQ(export_all(OutputCsv, l), csv);
  }
}

// Output far beyond one buffer, with rows that straddle the 64 KiB seams,
// texts longer than the fixed conversion buffer, one exactly a buffer long
// (written past the buffer) and one a byte short of it, is the exact
// concatenation of the rows.
TEST_F(ExportTest, RowsAcrossBufferSeamsConcatenateExactly) {
  std::string long_utf8;
  for (int k = 0; k < 70000; k++) long_utf8 += "\xc3\xa9";
  std::vector<Item> items;
  std::string expected;
  auto add = [&](const std::u16string& text, const std::string& bytes) {
    items.push_back({0, {text}});
    expected += bytes + "\r\n";
  };
  for (int i = 0; i < 3000; i++) {
    // Lengths 1..397 units, a two-byte character in every other row.
    std::string ascii(1 + (i * 37) % 397, static_cast<char>('a' + i % 26));
    if (i % 2)
      add(widen(ascii) + u"\u00e9", ascii + "\xc3\xa9");
    else
      add(widen(ascii), ascii);
    if (i == 700) add(std::u16string(65536, u'x'), std::string(65536, 'x'));
    if (i == 1400) add(std::u16string(65535, u'y'), std::string(65535, 'y'));
    if (i == 2100) add(std::u16string(70000, u'\u00e9'), long_utf8);
  }
  List l = make_list(kFieldFullPath, items);
  std::string got = export_all(OutputTxt, l);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(ExportTest, BufferHoldsBytesUntilFullOrFlushed) {
  const std::u16string row(998, u'r');  // 1000 bytes with the line end
  List small = make_list(kFieldFullPath, {{0, {row}}});
  List huge = make_list(kFieldFullPath, {{0, {std::u16string(80000, u'h')}}});
  open_export(OutputTxt);
  export_prepare();
  for (int i = 0; i < 65; i++) write_export_row(&small.list, 0);
  EXPECT_EQ(std::filesystem::file_size(path_), 0u);
  // The 66th row no longer fits: the 65 rows before it go out as one block.
  write_export_row(&small.list, 0);
  EXPECT_EQ(std::filesystem::file_size(path_), 65000u);
  // A text of a whole buffer or more follows what was buffered, at once.
  write_export_row(&huge.list, 0);
  EXPECT_EQ(std::filesystem::file_size(path_), 66000u + 80000u);
  export_flush();
  EXPECT_EQ(std::filesystem::file_size(path_), 66000u + 80002u);
  export_finish();
  EXPECT_EQ(std::filesystem::file_size(path_), 66000u + 80002u);
}

TEST_F(ExportTest, FailedWriteEndsWithError10) {
  List small = make_list(kFieldFullPath, {{0, {u"/a"}}});
  List huge = make_list(kFieldFullPath, {{0, {std::u16string(70000, u'h')}}});
  auto to_full_device = [](int32_t mode) {
    run_options.output_mode = mode;
    run_options.export_file = file_create(u"/dev/full");
    if (run_options.export_file < 0) std::exit(99);
    export_prepare();
  };
  // Buffered output fails when it is flushed at the end of the run.
  EXPECT_EXIT(
      {
        to_full_device(OutputCsv);
        write_export_row(&small.list, 0);
        export_finish();
        std::exit(0);
      },
      ::testing::ExitedWithCode(10), "Error 10: Failed to write output file\\.");
  // A text written past the buffer fails at once.
  EXPECT_EXIT(
      {
        to_full_device(OutputTxt);
        write_export_row(&huge.list, 0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(10), "Error 10: Failed to write output file\\.");
}

TEST_F(ExportTest, NoMemoryForBufferOrConversionIsError3) {
  // Not ASCII, so it is converted, and too long for the fixed buffer.
  List huge = make_list(kFieldFullPath, {{0, {std::u16string(300, u'\u00e9')}}});
  EXPECT_EXIT(
      {
        open_export(OutputCsv);
        heap_fail_nth(1);
        export_prepare();
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "Error 3: Out of memory\\.");
  EXPECT_EXIT(
      {
        open_export(OutputTxt);
        export_prepare();
        heap_fail_nth(1);
        write_export_row(&huge.list, 0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "Error 3: Out of memory\\.");
}

}  // namespace
