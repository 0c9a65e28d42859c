// The wire between KQ and the engine: message numbers, copy-data ids and the
// byte layouts of the query, reply and run-count records. Shared by kq and
// kestrin. All integers little-endian; text UTF-16LE.
#pragma once
#include <cstdint>

constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_COPYDATA = 0x004A;

// Probes: WM_USER with the probe number in wParam.
constexpr uint64_t kProbeVersionMajor = 0;  // answers >= 1 when probe 401 may be asked
constexpr uint64_t kProbeVersionMinor = 1;
constexpr uint64_t kProbeDatabaseLoaded = 401;
constexpr uint64_t kProbeFieldAvailable = 411;  // lParam: field code below
constexpr int64_t kFieldCodeSize = 1;
constexpr int64_t kFieldCodeDateCreated = 3;
constexpr int64_t kFieldCodeDateModified = 4;
constexpr int64_t kFieldCodeAttributes = 6;

// Copy-data ids.
constexpr uint64_t kCopyDataReplyV1 = 0;
constexpr uint64_t kCopyDataReplyV2 = 1;
constexpr uint64_t kCopyDataQueryV1 = 2;
constexpr uint64_t kCopyDataQueryV2 = 18;
constexpr uint64_t kCopyDataGetRunCount = 20;  // name UTF-16 + 0
constexpr uint64_t kCopyDataSetRunCount = 22;  // u32 count, then name UTF-16 + 0
constexpr uint64_t kCopyDataIncRunCount = 24;  // name UTF-16 + 0

// A query is answered 1 when accepted (its reply follows), 0 when refused,
// and this when its search text does not parse (no reply follows).
constexpr int64_t kQueryInvalidSearch = 400;

// SearchFlags.
constexpr uint32_t kSearchMatchCase = 0x01;
constexpr uint32_t kSearchMatchWholeWord = 0x02;
constexpr uint32_t kSearchMatchPath = 0x04;
constexpr uint32_t kSearchMatchDiacritics = 0x10;

// QueryV1 (id 2): reply window, reply id (0), flags, offset (0), max results,
// then the search text and its terminator. 22 + 2n bytes.
constexpr uint32_t kQueryV1ReplyWindow = 0;
constexpr uint32_t kQueryV1ReplyId = 4;
constexpr uint32_t kQueryV1Flags = 8;
constexpr uint32_t kQueryV1Offset = 12;
constexpr uint32_t kQueryV1MaxResults = 16;
constexpr uint32_t kQueryV1Text = 20;

// QueryV2 (id 18): as V1 plus requested fields and sort. 30 + 2n bytes.
constexpr uint32_t kQueryV2ReplyWindow = 0;
constexpr uint32_t kQueryV2ReplyId = 4;
constexpr uint32_t kQueryV2Flags = 8;
constexpr uint32_t kQueryV2Offset = 12;
constexpr uint32_t kQueryV2MaxResults = 16;
constexpr uint32_t kQueryV2Fields = 20;
constexpr uint32_t kQueryV2Sort = 24;
constexpr uint32_t kQueryV2Text = 28;

// ResultListV1 (id 0): header of 28 bytes, then 12-byte items
// {flags (2: name alone), name offset, path offset}; strings UTF-16 + 0.
constexpr uint32_t kListV1TotalFolders = 0;   // engine's own
constexpr uint32_t kListV1TotalFiles = 4;     // engine's own
constexpr uint32_t kListV1TotalCount = 8;
constexpr uint32_t kListV1ReplyFolders = 12;  // engine's own
constexpr uint32_t kListV1ReplyFiles = 16;    // engine's own
constexpr uint32_t kListV1ItemCount = 20;
constexpr uint32_t kListV1Offset = 24;        // engine's own
constexpr uint32_t kListV1Items = 28;
constexpr uint32_t kListV1ItemSize = 12;
constexpr uint32_t kItemV1NameAlone = 2;

// ResultListV2 (id 1): header of 20 bytes, then 8-byte items
// {flags (1: folder), data offset}; the data holds the fields of the mask in
// ascending bit order: strings as u32 length L, L units, a 16-bit zero
// (2L + 6 bytes); numbers as 8 or 4 bytes.
constexpr uint32_t kListV2TotalCount = 0;
constexpr uint32_t kListV2ItemCount = 4;
constexpr uint32_t kListV2Offset = 8;       // engine's own: the offset asked for
constexpr uint32_t kListV2FieldMask = 12;
constexpr uint32_t kListV2Sort = 16;        // engine's own: the SortId used
constexpr uint32_t kListV2Items = 20;
constexpr uint32_t kListV2ItemSize = 8;
constexpr uint32_t kItemV2Folder = 1;

// ItemFieldMask bits.
constexpr uint32_t kFieldName = 0x0001;
constexpr uint32_t kFieldPath = 0x0002;
constexpr uint32_t kFieldFullPath = 0x0004;
constexpr uint32_t kFieldExtension = 0x0008;
constexpr uint32_t kFieldSize = 0x0010;
constexpr uint32_t kFieldDateCreated = 0x0020;
constexpr uint32_t kFieldDateModified = 0x0040;
constexpr uint32_t kFieldDateAccessed = 0x0080;
constexpr uint32_t kFieldAttributes = 0x0100;
constexpr uint32_t kFieldFileListName = 0x0200;
constexpr uint32_t kFieldRunCount = 0x0400;
constexpr uint32_t kFieldDateRun = 0x0800;
constexpr uint32_t kFieldDateRecentlyChanged = 0x1000;
constexpr uint32_t kFieldHighlightedName = 0x2000;
constexpr uint32_t kFieldHighlightedPath = 0x4000;
constexpr uint32_t kFieldHighlightedFullPath = 0x8000;

enum class FieldEncoding { String, U64, U32 };

// Encoding of the field of one mask bit (bit index 0..15).
constexpr FieldEncoding field_encoding(int bit_index) {
  switch (bit_index) {
    case 0: case 1: case 2: case 3: case 9: case 13: case 14: case 15:
      return FieldEncoding::String;
    case 8: case 10:
      return FieldEncoding::U32;
    default:
      return FieldEncoding::U64;
  }
}

// The ItemFieldMask bit that serves each ColumnId 0..15.
constexpr uint32_t column_field_bit[16] = {
    kFieldFullPath,     kFieldName,          kFieldPath,         kFieldHighlightedFullPath,
    kFieldHighlightedName, kFieldHighlightedPath, kFieldExtension, kFieldSize,
    kFieldDateCreated,  kFieldDateModified,  kFieldDateAccessed, kFieldAttributes,
    kFieldFileListName, kFieldRunCount,      kFieldDateRun,      kFieldDateRecentlyChanged,
};

// A 64-bit size or date with every bit set: no value.
constexpr uint64_t kNoValue = 0xFFFFFFFFFFFFFFFFull;
